// A conversation's opening prompt goes into a file of the terminal's folder
// that the command line reads, so no prompt is ever typed into the shell.
import { errorText } from '$lib/native/bridge';
import * as fs from '$lib/native/fs';
import { sep } from '$lib/native/path';
import type { TerminalKind } from './kinds';

export const PROMPTS_FOLDER = '.quenfold/prompts';

/** The first 8 letters or digits of the conversation id. */
export const promptTag = (id: string) => id.replace(/[^A-Za-z0-9]/g, '').slice(0, 8);

const promptPath = (kind: TerminalKind, id: string) => `${PROMPTS_FOLDER}/${kind}-${promptTag(id)}.md`;

const under = (folder: string, relative: string) => [folder, ...relative.split('/')].join(sep);

/**
 * Writes the prompt and removes the kind's older prompt files; answers the
 * file's path relative to `folder`, or null when it could not be written.
 */
export async function writePromptFile(kind: TerminalKind, id: string, folder: string, text: string): Promise<string | null> {
  const path = promptPath(kind, id);
  try {
    await fs.mkdir(under(folder, PROMPTS_FOLDER), { recursive: true });
    // Git then leaves the whole folder of the app's own alone.
    await fs.writeTextFile(under(folder, '.quenfold/.gitignore'), '*\n').catch(() => {});
    const entries = await fs.readDir(under(folder, PROMPTS_FOLDER)).catch(() => []);
    const own = path.slice(PROMPTS_FOLDER.length + 1);
    for (const entry of entries) {
      if (entry.name.startsWith(`${kind}-`) && entry.name !== own) {
        await fs.remove(under(folder, `${PROMPTS_FOLDER}/${entry.name}`)).catch(() => {});
      }
    }
    await fs.writeTextFile(under(folder, path), text);
    return path;
  } catch (error) {
    console.error(`Couldn't write the prompt file ${path} in ${folder}:`, errorText(error));
    return null;
  }
}
