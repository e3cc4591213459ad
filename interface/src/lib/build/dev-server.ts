// An Astro project's development server: a "dev" terminal of the site's
// folder, in its project folder, with the project's package manager.
import type { PackageManager } from '$lib/agent/facts';
import type { Terminals } from '$lib/terminals/terminals.svelte';

interface DevServerSite {
  /** The site's folder in the workspace. */
  folder: string;
  name: string;
}

const devServerTitle = (siteName: string) => `${siteName} · Astro`;

export function startDevServer(
  terminals: Pick<Terminals, 'open'>,
  site: DevServerSite,
  projectDir: string,
  manager: PackageManager,
  isWindows: boolean,
) {
  return terminals.open({ path: site.folder, title: devServerTitle(site.name) }, projectDir, 'dev', isWindows, { manager });
}
