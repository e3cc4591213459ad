// The site page's requests to the agent that plans the products, in the
// "seed" terminal of the site's folder. Product titles are the agent's own
// text: they reach a running terminal only through a hand-off file.
import { shopDomainOf } from '$lib/agent/facts';
import { PLAN_OPENING, planRequestOpening } from '$lib/agent/plan-prompts';
import { errorText } from '$lib/native/bridge';
import { platform } from '$lib/native/os';
import { notices } from '$lib/shell/notices';
import type { Site } from '$lib/sites/site.svelte';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import { handToAgent } from '$lib/terminals/hand-off';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import type { PlanModel } from './plan-model.svelte';
import { START_FAILED, UNREACHED_TEXT } from '../notice-texts';

interface PlanActionsDeps {
  terminals: Terminals;
  model: Pick<PlanModel, 'writeReadme'>;
  fs: WorkspaceFs;
  readiness: { requireCanRun(): boolean };
}

const owner = (site: Site) => ({ path: siteFolderName(site.name), title: `${site.name} · Products` });
const isWindows = async () => (await platform()) === 'windows';

export class PlanActions {
  constructor(readonly deps: PlanActionsDeps) {}

  running(site: Site): boolean {
    return this.deps.terminals.running(owner(site).path).includes('seed');
  }

  /** Starts the agent anew with its guide written, the request as its first message. */
  async start(site: Site, opening = PLAN_OPENING): Promise<void> {
    if (!this.deps.readiness.requireCanRun()) return;
    try {
      const folder = owner(site);
      await this.deps.model.writeReadme(site, shopDomainOf(site.domain));
      const cwd = await this.deps.fs.absolute(folder.path);
      const opened = await this.deps.terminals.open(folder, cwd, 'seed', await isWindows(), { restart: true, intro: opening });
      if (!opened) throw new Error('The terminal did not open.');
    } catch (error) {
      notices.error(START_FAILED, { description: errorText(error) });
    }
  }

  /** "Talk to Claude", or "Show Claude" while it runs. */
  talk(site: Site): Promise<void> {
    if (!this.running(site)) return this.start(site);
    this.deps.terminals.focusOn(owner(site).path);
    this.deps.terminals.show();
    return Promise.resolve();
  }

  async ask(site: Site, request: string): Promise<void> {
    if (!this.running(site)) return this.start(site, planRequestOpening(request));
    const folder = owner(site);
    const result = await handToAgent(this.deps.terminals, {
      owner: folder,
      cwd: await this.deps.fs.absolute(folder.path),
      kind: 'seed',
      text: request,
      isWindows: await isWindows(),
    });
    if (result === 'failed') notices.error(START_FAILED, { description: UNREACHED_TEXT });
  }
}
