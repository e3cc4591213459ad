// Outside text (note paths, product titles the agent wrote, site names) never
// goes into a terminal as typed words: a shell there would expand "$(...)",
// ";" and "&" in it. It goes into a file, and a running terminal is told one
// fixed line naming that file; should bash hold the terminal instead of the
// agent, that line is an unknown command and nothing more. Without a running
// terminal, a new one opens with the text as its opening prompt.
import { errorText } from '$lib/native/bridge';
import * as fs from '$lib/native/fs';
import { sep } from '$lib/native/path';
import type { TerminalKind } from './kinds';
import { PROMPTS_FOLDER, promptTag } from './prompt-files';
import { newConversationId, type OpenOptions, type TerminalOwner, type Terminals } from './terminals.svelte';

/** Hand-off files kept per folder: the agent may still be reading the last few. */
export const HAND_OFFS_KEPT = 20;

interface HandOff {
  owner: TerminalOwner;
  /** Absolute folder the terminal runs in. */
  cwd: string;
  kind: TerminalKind;
  text: string;
  isWindows: boolean;
  /** For a terminal opened anew. */
  options?: Omit<OpenOptions, 'intro' | 'introFile'>;
}

type HandOffResult = 'said' | 'opened' | 'failed';

/** The one line typed into a running terminal; the path is ours, letters, digits, "-", "." and "/" only. */
export const handOffLine = (file: string) => `Read ${file} and do what it asks.`;

const stamp = (at: Date) =>
  at
    .toISOString()
    .replace(/[^0-9]/g, '')
    .slice(0, 17);

/** Writes the text beside the prompt files and answers its path relative to `folder`, or null. */
export async function writeHandOffFile(folder: string, text: string, at = new Date()): Promise<string | null> {
  const name = `handoff-${stamp(at)}-${promptTag(newConversationId())}.md`;
  const dir = [folder, ...PROMPTS_FOLDER.split('/')].join(sep);
  try {
    await fs.mkdir(dir, { recursive: true });
    await fs.writeTextFile([folder, '.quenfold', '.gitignore'].join(sep), '*\n').catch(() => {});
    await fs.writeTextFile(`${dir}${sep}${name}`, text);
    // Names sort by time: the oldest beyond the kept ones go.
    const older = (await fs.readDir(dir).catch(() => []))
      .map((e) => e.name)
      .filter((n) => n.startsWith('handoff-'))
      .sort()
      .slice(0, -HAND_OFFS_KEPT);
    for (const old of older) await fs.remove(`${dir}${sep}${old}`).catch(() => {});
    return `${PROMPTS_FOLDER}/${name}`;
  } catch (error) {
    console.error(`Couldn't write the hand-off file in ${folder}:`, errorText(error));
    return null;
  }
}

/** Gives the agent of that kind the text: told in its running terminal, brought forward, else in a new one. */
export async function handToAgent(terminals: Terminals, handOff: HandOff): Promise<HandOffResult> {
  const { owner, cwd, kind, text, isWindows } = handOff;
  if (terminals.running(owner.path).includes(kind)) {
    const file = await writeHandOffFile(cwd, text);
    if (file === null) return 'failed';
    const line = handOffLine(isWindows ? file.replaceAll('/', '\\') : file);
    if (!terminals.say(owner.path, kind, line)) return 'failed';
    // What is handed over is seen being taken up.
    terminals.bringForward(owner.path, kind);
    return 'said';
  }
  const session = await terminals.open(owner, cwd, kind, isWindows, { ...handOff.options, intro: text });
  return session ? 'opened' : 'failed';
}
