// The public template repository of custom scripts, read as raw files from
// the source-repository host: its index, the template's files and the skill.
import { settings } from '$lib/config';
import type { Transport } from '$lib/services/transport';

const TEMPLATE_BASE = settings.scripts.templateBase.replace(/\/+$/, '');

export const TYPES_FILE = 'src/quenfold.d.ts';
export const SKILL_FILE = '.claude/skills/quenfold-custom-script/SKILL.md';

interface TemplateIndex {
  version: 1;
  template: string[];
  skill: string;
}

export const OFFLINE = "Couldn't reach GitHub. Check the connection, then try again.";
const NOT_JSON = "The scripts repo's index isn't valid JSON.";
const UNREADABLE = "The scripts repo's index isn't one this version of the app can read. Update the app, then try again.";

/** A fetch failure of the template repository; `offline` when there was no answer at all. */
export class TemplateError extends Error {
  constructor(
    message: string,
    readonly offline = false,
  ) {
    super(message);
  }
}

/** Relative, no "\", no drive letter, no empty, "." or ".." segment. */
export function isSafePath(path: unknown): path is string {
  if (typeof path !== 'string' || path === '' || path.startsWith('/') || path.includes('\\') || /^[A-Za-z]:/.test(path)) return false;
  return path.split('/').every((s) => s !== '' && s !== '.' && s !== '..');
}

interface TemplateDeps {
  transport: Transport;
  /** The repository's base address, when not the setting's. */
  base?: string;
}

export class TemplateReader {
  readonly #transport: Transport;
  readonly #base: string;

  constructor(deps: TemplateDeps) {
    this.#transport = deps.transport;
    this.#base = (deps.base ?? TEMPLATE_BASE).replace(/\/+$/, '');
  }

  async #text(path: string): Promise<string> {
    // Only https: the template is written into folders the agent then runs.
    if (!this.#base.startsWith('https://')) throw new TemplateError(`The scripts repo's address isn't https: ${this.#base || '(none)'}.`);
    const url = `${this.#base}/${path.split('/').map(encodeURIComponent).join('/')}`;
    let answer: Response;
    try {
      answer = await this.#transport(url, { cache: 'no-store' });
    } catch {
      throw new TemplateError(OFFLINE, true);
    }
    if (!answer.ok) throw new TemplateError(`GitHub answered ${answer.status} for ${path}.`);
    try {
      return await answer.text();
    } catch {
      throw new TemplateError(OFFLINE, true);
    }
  }

  async readIndex(): Promise<TemplateIndex> {
    const text = await this.#text('index.json');
    let index: unknown;
    try {
      index = JSON.parse(text);
    } catch {
      throw new TemplateError(NOT_JSON);
    }
    const found = index as Partial<Record<keyof TemplateIndex, unknown>> | null;
    if (
      typeof found !== 'object' ||
      found === null ||
      found.version !== 1 ||
      !Array.isArray(found.template) ||
      !found.template.every(isSafePath) ||
      !isSafePath(found.skill)
    )
      throw new TemplateError(UNREADABLE);
    return { version: 1, template: [...found.template], skill: found.skill };
  }

  readFile(path: string): Promise<string> {
    return this.#text(`template/${path}`);
  }

  async readTemplate(index: TemplateIndex): Promise<Map<string, string>> {
    const texts = await Promise.all(index.template.map((path) => this.readFile(path)));
    return new Map(index.template.map((path, i) => [path, texts[i]]));
  }

  readSkill(index: TemplateIndex): Promise<string> {
    return this.#text(index.skill);
  }
}
