// The application page's one review: `iterateSession`, its actions with the
// page's stores, the selected site's review addresses, the browser's name,
// the publish progress, and the agent's question relayed to the overlay.
import { claudeCode } from '$lib/agent/claude-code.svelte';
import { STAGING_SUFFIX } from '$lib/agent/facts';
import { webflowFacts, writeSiteInstructions } from '$lib/agent/site-facts';
import { astroFacts, PROJECT_FOLDER } from '$lib/build/astro/project';
import { astroProject } from '$lib/build/instance.svelte';
import { readDeployFile } from '$lib/deploy/deploy-file';
import { getVersion } from '$lib/native/app';
import { errorText } from '$lib/native/bridge';
import { openChat } from '$lib/native/chat';
import { isPermissionGranted, sendNotification } from '$lib/native/notification';
import { openPath } from '$lib/native/opener';
import { platform as osPlatform } from '$lib/native/os';
import { browserStatus, reviewBrowser } from '$lib/native/review';
import { isFocused, setFocus, show } from '$lib/native/window';
import { notices } from '$lib/shell/notices';
import { syncActions } from '$lib/sync/screens/sync-actions';
import { goOnline } from '$lib/deploy/online.svelte';
import { appState, syncModel, terminals } from '$lib/sites/instance.svelte';
import { chooseSite } from '$lib/sites/site-line';
import type { Site } from '$lib/sites/site.svelte';
import { siteFolderName, workspaceFs } from '$lib/stores/workspace';
import { exposeForTests } from '$lib/native/test-hooks';
import { ReviewActions } from './actions';
import { astroReviewAddresses, webflowReviewAddresses, type AstroAddress } from './addresses';
import type { ReviewAct } from './screens/act';
import { IDLE, type AgentReadiness, type Live } from './screens/texts';
import { IterateSession } from './session.svelte';

let windows: Promise<boolean> | undefined;
const isWindows = () => (windows ??= osPlatform().then((p) => p === 'windows', () => false));

const fs = workspaceFs();

export const iterateSession = new IterateSession(fs, reviewBrowser);
// For the benchmarks of the review in the real app.
if (__QUENFOLD_TEST_HOOKS__) exposeForTests('iterate', iterateSession);

async function notify(title: string, body: string): Promise<void> {
  if (await isFocused().catch(() => true)) return;
  if (!(await isPermissionGranted().catch(() => false))) return;
  await sendNotification({ title, body }).catch(() => {});
}

export class ReviewPage {
  live = $state<Live>(IDLE);
  /** The browser's name; undefined until asked or after a failed ask. */
  browserName = $state<string | null | undefined>(undefined);
  /** The selected site's review addresses, for `addressesOf`. */
  origins = $state<{ siteId: string; list: string[] | null; astro: AstroAddress[] }>({ siteId: '', list: null, astro: [] });
  readonly actions: ReviewActions;
  #project = astroProject(claudeCode);
  #question: string | null = null;

  constructor() {
    this.actions = new ReviewActions({
      session: iterateSession,
      terminals,
      claude: claudeCode,
      fs,
      notices,
      selected: () => appState.selected,
      webflow: () => syncModel.wfSite,
      stagingSuffix: STAGING_SUFFIX,
      isWindows,
      writeInstructions: async (site) => {
        const folder = siteFolderName(site.name);
        const facts =
          site.platform === 'astro'
            ? astroFacts(site, await fs.absolute(`${folder}/${PROJECT_FOLDER}`), terminals.devUrl(folder))
            : await webflowFacts(site);
        await writeSiteInstructions(site, facts, fs);
      },
      projectDir: (site) => fs.absolute(`${siteFolderName(site.name)}/${PROJECT_FOLDER}`),
      startDev: (site) => this.#project.startDev(site),
      copy: (text) => navigator.clipboard.writeText(text),
      openChat: () => openChat().then(() => {}),
      openPath: (path) => openPath(path).then(() => {}),
      version: getVersion,
      showMain: async () => {
        await show();
        await setFocus();
      },
      switchTo: (section) => syncActions.switchTo(section),
      selectSite: (siteId) => chooseSite(appState, siteId, () => terminals.locked),
      rememberReview: (siteId, kind) => appState.rememberReview(siteId, kind),
      live: { get: () => this.live, set: (live) => (this.live = live) },
      notify: (title, body) => void notify(title, body),
    });
    this.actions.install((siteId) => this.#published(siteId));
  }

  async #published(siteId: string): Promise<string | null> {
    const site = appState.sites.find((s) => s.id === siteId);
    if (!site) return null;
    if (site.platform === 'astro') return (await readDeployFile(fs, site.name))?.deployedAt ?? null;
    const client = appState.selected?.id === siteId ? syncModel.wfSite : null;
    return client ? ((await client.siteData()).lastPublished ?? null) : null;
  }

  async askBrowser(): Promise<void> {
    try {
      this.browserName = await browserStatus();
    } catch {
      this.browserName = undefined;
    }
  }

  /** Works out the selected site's review addresses again. */
  async readAddresses(site: Site): Promise<void> {
    let list: string[] | null = null;
    let astro: AstroAddress[] = [];
    try {
      if (site.platform === 'astro') {
        const folder = siteFolderName(site.name);
        const deploy = await readDeployFile(fs, site.name);
        const found = astroReviewAddresses(
          { domain: site.siteUrl, deploy: deploy?.url ?? null, dev: terminals.devUrl(folder) },
          await appState.reviewKind(site.id),
        );
        astro = found.addresses;
        list = astro.map((a) => a.url);
        iterateSession.dev(found.dev);
      } else if (syncModel.wfSite) {
        list = webflowReviewAddresses(await syncModel.wfSite.siteData());
      }
    } catch (error) {
      console.error(`Couldn't read the review addresses of ${site.name}:`, errorText(error));
    }
    iterateSession.reviewAddresses(site.id, list ?? []);
    if (appState.selected?.id === site.id) this.origins = { siteId: site.id, list, astro };
  }

  addressesOf(site: Site): string[] | null {
    return this.origins.siteId === site.id ? this.origins.list : null;
  }

  /** Relays the agent's question to the overlay whenever it changes. */
  relayQuestion(site: Site | null): void {
    const of = iterateSession.reviewing ?? site;
    const question = of ? terminals.waitingIn(siteFolderName(of.name), 'site') : null;
    if (question === this.#question) return;
    const fresh = question !== null;
    this.#question = question;
    void iterateSession.tellWaiting(question);
    if (fresh) void notify('Claude is waiting for you', question);
  }

  claude(): AgentReadiness {
    return claudeCode.agentState;
  }

  act(site: Site): ReviewAct {
    const a = this.actions;
    const kindOf = (address: string) => this.origins.astro.find((x) => x.url === address)?.kind ?? null;
    return {
      device: (key) => void a.device(key),
      origin: (address) => a.origin(site, address, kindOf(address)),
      open: (address) => void a.open(site, address),
      front: () => void iterateSession.front().catch(() => {}),
      stop: () => void iterateSession.close(),
      publish: (address) => void a.publish(site, address),
      // Putting the site online is the Deploy section's.
      online: () => goOnline(site.id),
      lookAll: () => void a.lookAll(),
      send: (files) => void a.send(files),
      exportReport: () => void a.exportReport(site),
      claudeSetup: () => (claudeCode.open = true),
      show: (file) => void a.show(file),
      verify: (file) => void a.verify(file),
      close: (file, verified) => void a.close(file, verified),
      reopen: (file, text) => a.reopen(file, text),
      reply: (file, text) => a.reply(file, text),
      edit: (file, fields) => a.edit(file, fields),
      trash: (file) => void a.trash(file),
      report: (file) => void a.report(file),
      reveal: (file, name) => void a.reveal(file, name),
      dev: (file) => void a.dev(site, file),
    };
  }

  /** Opens the selected site for review at its first address (the palette). */
  openFirst(site: Site): void {
    const first = this.addressesOf(site)?.[0];
    if (first && syncActions.switchTo('iterate')) void this.actions.open(site, first);
  }
}

export const reviewPage = new ReviewPage();
