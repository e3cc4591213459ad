// The prompt that brings an Astro project made by an older Studio up to the
// current scaffold, one update after the other.
import { oneLine, runCommand, servedAs, type AstroFacts, type PackageManager } from './facts';

/** The scaffold version this Studio writes. */
export const SCAFFOLD_VERSION = 8;

export interface UpdateStep {
  text: string;
  /** Only on-demand projects take this step. */
  onDemandOnly?: boolean;
}

/** One update of the scaffold: the version it brings a project to. */
export interface ScaffoldUpdate {
  version: number;
  title: string;
  steps: readonly UpdateStep[];
}

interface ProjectFacts {
  version: number;
  manager: PackageManager;
  onDemand: boolean;
  /** What package.json asks for the maker's package. */
  packageSpec: string;
}

export function projectUpdatePrompt(facts: AstroFacts, project: ProjectFacts, updates: readonly ScaffoldUpdate[]): string {
  const { version, manager, onDemand, packageSpec } = project;
  const steps = updates
    .filter((u) => u.version > version)
    .flatMap((u) => [
      `Update to version ${u.version}: ${oneLine(u.title)}.`,
      ...u.steps.filter((s) => onDemand || !s.onDemandOnly).map((s, i) => `${i + 1}. ${s.text}`),
    ]);
  return [
    `Bring my Astro site, ${oneLine(facts.siteName)} (Quenfold site id ${oneLine(facts.siteId)}), up to date. Its project at ${oneLine(facts.projectDir)} was made with an older Studio (version ${version}); the current version is ${SCAFFOLD_VERSION}. It uses ${manager} and is served ${servedAs(onDemand)}.`,
    'Work only inside that Astro project: cd into it first. Do not touch dist/ or node_modules by hand (a reinstall or a build rewrites them), never deploy, never run wrangler, and never sign in anywhere.',
    'Show me the plan first, in short plain sentences: what you found in the project and what you will change for each step below. Ask me before you change any file, and keep your answers short, for someone who is not technical. Skip a step the project already satisfies and say so.',
    '',
    ...steps,
    '',
    `When the steps are done: make sure package.json asks for @quenfold/astro at ${oneLine(packageSpec)} (change it if it differs), reinstall with ${runCommand(manager, 'install')}, and make sure quenfold.config.mjs has exactly this line: export const scaffoldVersion = ${SCAFFOLD_VERSION};`,
    `Then run ${runCommand(manager, 'run check')} (astro check) and ${runCommand(manager, 'run build')}, fix what they report only in the project, and tell me in a few lines what changed and whether both passed.`,
  ].join('\n');
}
