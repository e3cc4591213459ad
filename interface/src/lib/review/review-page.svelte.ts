// The application page's review: the session, its actions with the page's
// stores, the selected site's review addresses, the browser's name, the
// publish progress, and the agent's question relayed to the overlay.
import type { ClaudeCode } from '$lib/agent/claude-code.svelte';
import { STAGING_SUFFIX } from '$lib/agent/facts';
import { webflowFacts, writeSiteInstructions } from '$lib/agent/site-facts';
import type { AstroProject } from '$lib/build/astro/astro-project.svelte';
import { astroFacts, PROJECT_FOLDER } from '$lib/build/astro/project';
import { readDeployFile } from '$lib/deploy/deploy-file';
import { getVersion } from '$lib/native/app';
import { errorText } from '$lib/native/bridge';
import { openChat } from '$lib/native/chat';
import { isPermissionGranted, sendNotification } from '$lib/native/notification';
import { openPath } from '$lib/native/opener';
import { platform as osPlatform } from '$lib/native/os';
import { browserStatus } from '$lib/native/review';
import { isFocused, setFocus, show } from '$lib/native/window';
import { notices } from '$lib/shell/notices';
import type { SiteSection } from '$lib/shell/section-switch';
import type { AppState } from '$lib/sites/app-state.svelte';
import type { Site } from '$lib/sites/site.svelte';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import type { SiteSyncModel } from '$lib/sync/model.svelte';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import type { ReviewAct } from './act';
import { ReviewActions } from './actions';
import { astroReviewAddresses, webflowReviewAddresses, type AstroAddress } from './addresses';
import { IDLE, type AgentReadiness, type Live } from './live';
import type { IterateSession } from './session.svelte';

/** What the review takes of the page: its stores and the site page's actions. */
interface ReviewPageDeps {
  session: IterateSession;
  terminals: Terminals;
  claude: ClaudeCode;
  app: Pick<AppState, 'selected' | 'sites' | 'rememberReview' | 'reviewKind'>;
  sync: Pick<SiteSyncModel, 'wfSite' | 'scriptSite'>;
  /** The project of an Astro site, for its dev server. */
  project: Pick<AstroProject, 'startDev'>;
  switchTo(section: SiteSection): boolean;
  /** Selects the site as the site list does. */
  selectSite(siteId: string): Promise<void>;
  /** Putting the site online is the Deploy section's. */
  goOnline(siteId: string): void;
  fs: WorkspaceFs;
}

let windows: Promise<boolean> | undefined;
const isWindows = () =>
  (windows ??= osPlatform().then(
    (p) => p === 'windows',
    () => false,
  ));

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
  readonly #d: ReviewPageDeps;
  #question: string | null = null;

  constructor(deps: ReviewPageDeps) {
    this.#d = deps;
    const { session, terminals, claude, app, sync, fs } = deps;
    this.actions = new ReviewActions({
      session,
      terminals,
      claude,
      fs,
      notices,
      selected: () => app.selected,
      webflow: () => sync.wfSite,
      stagingSuffix: STAGING_SUFFIX,
      isWindows,
      writeInstructions: async (site) => {
        const folder = siteFolderName(site.name);
        const facts =
          site.platform === 'astro'
            ? astroFacts(site, await fs.absolute(`${folder}/${PROJECT_FOLDER}`), terminals.devUrl(folder))
            : await webflowFacts(site, { model: sync });
        await writeSiteInstructions(site, facts, fs);
      },
      projectDir: (site) => fs.absolute(`${siteFolderName(site.name)}/${PROJECT_FOLDER}`),
      startDev: (site) => deps.project.startDev(site),
      copy: (text) => navigator.clipboard.writeText(text),
      openChat: () => openChat().then(() => {}),
      openPath: (path) => openPath(path).then(() => {}),
      version: getVersion,
      showMain: async () => {
        await show();
        await setFocus();
      },
      switchTo: (section) => deps.switchTo(section),
      selectSite: (siteId) => deps.selectSite(siteId),
      rememberReview: (siteId, kind) => app.rememberReview(siteId, kind),
      live: { get: () => this.live, set: (live) => (this.live = live) },
      notify: (title, body) => void notify(title, body),
    });
    this.actions.install((siteId) => this.#published(siteId));
  }

  async #published(siteId: string): Promise<string | null> {
    const site = this.#d.app.sites.find((s) => s.id === siteId);
    if (!site) return null;
    if (site.platform === 'astro') return (await readDeployFile(this.#d.fs, site.name))?.deployedAt ?? null;
    // The site's own client: the sync model's may not be bound yet when the section opens.
    const client = this.#d.app.selected?.id === siteId ? (site.wfSite ?? this.#d.sync.wfSite) : null;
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
        const deploy = await readDeployFile(this.#d.fs, site.name);
        const found = astroReviewAddresses(
          { domain: site.siteUrl, deploy: deploy?.url ?? null, dev: this.#d.terminals.devUrl(folder) },
          await this.#d.app.reviewKind(site.id),
        );
        astro = found.addresses;
        list = astro.map((a) => a.url);
        this.#d.session.dev(found.dev);
      } else if (this.#d.sync.wfSite) {
        list = webflowReviewAddresses(await this.#d.sync.wfSite.siteData());
      }
    } catch (error) {
      console.error(`Couldn't read the review addresses of ${site.name}:`, errorText(error));
    }
    this.#d.session.reviewAddresses(site.id, list ?? []);
    if (this.#d.app.selected?.id === site.id) this.origins = { siteId: site.id, list, astro };
  }

  addressesOf(site: Site): string[] | null {
    return this.origins.siteId === site.id ? this.origins.list : null;
  }

  /** Relays the agent's question to the overlay whenever it changes. */
  relayQuestion(site: Site | null): void {
    const of = this.#d.session.reviewing ?? site;
    const question = of ? this.#d.terminals.waitingIn(siteFolderName(of.name), 'site') : null;
    if (question === this.#question) return;
    const fresh = question !== null;
    this.#question = question;
    void this.#d.session.tellWaiting(question);
    if (fresh) void notify('Claude is waiting for you', question);
  }

  claude(): AgentReadiness {
    return this.#d.claude.agentState;
  }

  act(site: Site): ReviewAct {
    const a = this.actions;
    const kindOf = (address: string) => this.origins.astro.find((x) => x.url === address)?.kind ?? null;
    return {
      device: (key) => void a.device(key),
      origin: (address) => a.origin(site, address, kindOf(address)),
      open: (address) => void a.open(site, address),
      front: () => void this.#d.session.front().catch(() => {}),
      stop: () => void this.#d.session.close(),
      publish: (address) => void a.publish(site, address),
      // Putting the site online is the Deploy section's.
      online: () => this.#d.goOnline(site.id),
      lookAll: () => void a.lookAll(),
      send: (files) => void a.send(files),
      exportReport: () => void a.exportReport(site),
      claudeSetup: () => (this.#d.claude.open = true),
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
    if (first && this.#d.switchTo('iterate')) void this.actions.open(site, first);
  }
}
