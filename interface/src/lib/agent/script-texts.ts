// What the agent is told in a custom script's folder: its "CLAUDE.md",
// written once when the script is made, and the opening prompt.
import { oneLine, type WebflowFacts } from './facts';
import { collectionsSection, siteLines } from './site-instructions';

interface ScriptIdentity {
  title: string;
  slug: string;
  port: number;
}

/** The dev loader's key of a script: hyphens would not survive as an identifier. */
export const loaderKey = (slug: string) => `cs:${slug.replaceAll('-', '_')}`;

export function scriptInstructions(facts: WebflowFacts, script: ScriptIdentity): string {
  return [
    `# ${oneLine(script.title)}: a custom script for ${oneLine(facts.siteName)}`,
    '',
    'This folder is one Quenfold custom script: TypeScript modules in `src/` that the bundler builds into one ES',
    'module, `dist/script.js`, which the site loads as a module script. It starts from `window.Quenfold.push`; the',
    'API, the events and the filters are in `src/quenfold.d.ts`. Follow the `quenfold-custom-script` skill in',
    '`.claude/skills`, and keep `README.md` up to date with what the site needs for the script.',
    "The types and the skill are Quenfold's, and Quenfold Studio",
    "replaces them when Quenfold changes them: edit neither, and give the script's own types a file of their own.",
    '',
    `While you work, \`npm run dev\` serves \`src/\` to the site at https://localhost:${script.port} (the port is in \`quenfold.json\`);`,
    `\`npm run build\` type-checks and writes \`dist/script.js\`. The dev loader's key for this script is \`${oneLine(loaderKey(script.slug))}\`.`,
    '',
    '## The site',
    '',
    ...siteLines(facts),
    '',
    ...collectionsSection(facts),
    '',
  ].join('\n');
}

export const scriptPrompt = (siteName: string, title: string) =>
  `My Webflow site, ${oneLine(siteName)}, runs Quenfold, and this folder is one of its custom scripts: ${oneLine(title)}. Read CLAUDE.md and use the quenfold-custom-script skill, then ask me what the script should do before writing any code.`;
