// What the Deploy section's buttons do for the selected Astro site: calls of
// the deploy model, of the project history and of the terminals. Every
// failure becomes an error notice with the exception's text.
import { automaticUpdatesPrompt, firstDeployPrompt, type DeploySettings } from '$lib/agent/deploy-prompts';
import { writeSiteInstructions } from '$lib/agent/site-facts';
import { CLAUDE_CODE_FIRST, FINISH_STEPS_TEXT } from '$lib/agent/agent-texts';
import { recordDeployPurpose } from '$lib/build/history/after-task';
import { PUT_ONLINE_MESSAGE, type DeployPurpose } from '$lib/build/history/history-text';
import type { ProjectHistory } from '$lib/build/history/project-history.svelte';
import type { DeployMode } from '$lib/build/history/settings';
import { astroFacts, PROJECT_FOLDER } from '$lib/build/astro/project';
import { errorText } from '$lib/native/bridge';
import type { notices } from '$lib/shell/notices';
import { CHOICE_SAVE_FAILED, OPEN_BROWSER_FAILED } from '$lib/shell/notice-texts';
import type { Site } from '$lib/sites/site.svelte';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import type { DeployModel } from './deploy-model.svelte';
import { loginCommand, NOTHING_NEW } from './section-text';

export interface DeployActions {
  login(): void;
  recheck(): void;
  deploy(): void;
  turnOnUpdates(): void;
  saveHook(text: string): Promise<boolean>;
  saveAddress(text: string): Promise<boolean>;
  updateNow(): void;
  registerAt(origin: string): void;
  newToken(): void;
  retryToken(): void;
  turnOffUpdates(): void;
  mark(key: 'domainAdded' | 'emailReady', value: boolean): void;
  setMode(mode: DeployMode): void;
  putOnlineGitHub(): void;
  reloadSites(): void;
  toBuild(): void;
  open(address: string): void;
  claudeSetup(): void;
}

interface DeployActionDeps {
  model: DeployModel;
  history: Pick<ProjectHistory, 'push' | 'say' | 'setDeployMode'>;
  terminals: Pick<Terminals, 'open' | 'draft'>;
  /** The agent's readiness: whether it can run, and the settable setup page. */
  readiness: { readonly canRun: boolean; open: boolean };
  notices: Pick<typeof notices, 'error' | 'warning'>;
  fs: WorkspaceFs;
  isWindows: () => Promise<boolean>;
  devUrl: (folder: string) => string | null;
  openUrl: (address: string) => Promise<unknown>;
  reloadSites: () => Promise<unknown>;
  toBuild: () => void;
}

export function deployActions(site: Site, deps: DeployActionDeps): DeployActions {
  const { model, notices } = deps;
  const folder = siteFolderName(site.name);
  const guarded = (title: string, work: () => unknown) => {
    Promise.resolve()
      .then(work)
      .catch((error) => notices.error(title, { description: errorText(error) }));
  };
  const answered = async (title: string, work: () => Promise<boolean>) => {
    try {
      return await work();
    } catch (error) {
      notices.error(title, { description: errorText(error) });
      return false;
    }
  };

  async function openTerminal(purpose: DeployPurpose) {
    if (!deps.readiness.canRun) {
      notices.warning(CLAUDE_CODE_FIRST, { description: FINISH_STEPS_TEXT });
      deps.readiness.open = true;
      return;
    }
    const { view } = model;
    const facts = astroFacts(site, await deps.fs.absolute(`${folder}/${PROJECT_FOLDER}`), deps.devUrl(folder));
    const settings: DeploySettings = { manager: view.manager, mode: view.facts.mode ?? 'static', wranglerConfig: view.wranglerConfig };
    const prompt = purpose === 'deploy' ? firstDeployPrompt(facts, settings) : automaticUpdatesPrompt(facts, settings);
    recordDeployPurpose(folder, purpose);
    await writeSiteInstructions(site, facts, deps.fs);
    await deps.terminals.open({ path: folder, title: site.name }, await deps.fs.absolute(folder), 'deploy', await deps.isWindows(), {
      intro: prompt,
    });
  }

  return {
    login: () =>
      guarded("Couldn't open a terminal", async () => {
        const dir = await deps.fs.absolute(`${folder}/${PROJECT_FOLDER}`);
        const opened = await deps.terminals.open({ path: folder, title: `${site.name} · Cloudflare` }, dir, 'shell', await deps.isWindows(), {
          restart: true,
        });
        if (opened) deps.terminals.draft(folder, 'shell', loginCommand(model.view.manager));
      }),
    recheck: () => guarded("Couldn't check Cloudflare", () => model.recheckLogin()),
    deploy: () => guarded("Couldn't open the deploy terminal", () => openTerminal('deploy')),
    turnOnUpdates: () =>
      guarded("Couldn't turn on automatic updates", async () => {
        if ((await model.turnOn()) === 'needs-setup') await openTerminal('updates');
      }),
    saveHook: (text) => answered("Couldn't save the link", () => model.saveHook(text)),
    saveAddress: (text) => answered("Couldn't save the address", () => Promise.resolve(model.recordAddress(text))),
    updateNow: () => guarded("Couldn't update", () => model.advance()),
    registerAt: (origin) => guarded("Couldn't update the address", () => model.registerAt(origin)),
    newToken: () => guarded("Couldn't replace the secret code", () => model.rotate()),
    retryToken: () => guarded("Couldn't store the secret code", () => model.retryToken()),
    turnOffUpdates: () => guarded("Couldn't turn off automatic updates", () => model.remove()),
    mark: (key, value) => guarded(CHOICE_SAVE_FAILED, () => model.mark(key, value)),
    setMode: (mode) => guarded(CHOICE_SAVE_FAILED, () => deps.history.setDeployMode(mode)),
    putOnlineGitHub: () =>
      guarded("Couldn't put the site online", async () => {
        const pushed = await deps.history.push(PUT_ONLINE_MESSAGE);
        // Only a push that sent a commit starts a build to wait for.
        if (pushed?.sent) await model.pushed();
        else if (pushed) deps.history.say(NOTHING_NEW);
      }),
    reloadSites: () => guarded("Couldn't check the domain", () => deps.reloadSites()),
    toBuild: deps.toBuild,
    open: (address) => guarded(OPEN_BROWSER_FAILED, () => deps.openUrl(address)),
    claudeSetup: () => {
      deps.readiness.open = true;
    },
  };
}
