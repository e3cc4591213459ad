// The start-up: first the update check and its offer, then the stored
// session, which either opens the app, shows the offline state or sends the
// merchant to sign in.
import { errorText } from '$lib/native/bridge';
import { relaunch } from '$lib/native/process';
import * as updater from '$lib/native/updater';
import type { Update } from '$lib/native/updater';
import type { AccountShop } from './account-shop';

/** Whether this run of the app has offered its update already. */
interface OfferMemory {
  seen(): boolean;
  remember(): void;
}

// The page's session storage lasts as long as the app runs: a sign-out
// reloads the page, a restart starts afresh.
const OFFERED_KEY = 'quenfold.updateOffered';
const sessionOfferMemory: OfferMemory = {
  seen: () => sessionStorage.getItem(OFFERED_KEY) === '1',
  remember: () => sessionStorage.setItem(OFFERED_KEY, '1'),
};

interface StartupDependencies {
  /** Reached at the session step only: the build draws the screen once with no shop. */
  shop: () => Pick<AccountShop, 'customer' | 'hasSession' | 'tokens' | 'getLookupFailure'>;
  go: (path: string) => void;
  check?: typeof updater.check;
  downloadAndInstall?: typeof updater.downloadAndInstall;
  restart?: typeof relaunch;
  offered?: OfferMemory;
}

export class StartupModel {
  message = $state('');
  authError = $state('');
  update = $state<Update | null>(null);
  installing = $state(false);
  downloadedBytes = $state(0);
  totalBytes = $state(0);
  updateError = $state('');
  readonly #deps: Required<StartupDependencies>;

  constructor(deps: StartupDependencies) {
    this.#deps = {
      check: updater.check,
      downloadAndInstall: updater.downloadAndInstall,
      restart: relaunch,
      offered: sessionOfferMemory,
      ...deps,
    };
  }

  /** The update check always comes before the session; the offer shows once per run of the app. */
  async start(): Promise<void> {
    if (this.#deps.offered.seen()) return this.signIn();
    this.message = 'Checking for updates…';
    try {
      const update = await this.#deps.check();
      if (update) {
        this.update = update;
        this.#deps.offered.remember();
        return;
      }
    } catch (error) {
      console.error('Update check failed', errorText(error));
    }
    await this.signIn();
  }

  async install(): Promise<void> {
    this.installing = true;
    this.updateError = '';
    this.message = 'Downloading';
    try {
      await this.#deps.downloadAndInstall((event) => {
        if (event.event === 'Started') {
          this.totalBytes = event.data.contentLength ?? 0;
          this.downloadedBytes = 0;
        } else if (event.event === 'Progress') {
          this.downloadedBytes += event.data.chunkLength;
        } else if (event.event === 'Finished') {
          this.message = 'Installing';
        }
      });
      await this.#deps.restart();
    } catch (error) {
      console.error('Update failed', errorText(error));
      this.updateError = errorText(error);
      this.installing = false;
    }
  }

  /** The offer comes back at the next start. */
  notNow(): Promise<void> {
    this.update = null;
    return this.signIn();
  }

  async signIn(): Promise<void> {
    this.authError = '';
    this.message = 'Signing you in…';
    const { go } = this.#deps;
    const shop = this.#deps.shop();
    try {
      if (await shop.customer()) return go('/app');
      const failure = shop.tokens.getLastFailure() ?? shop.getLookupFailure();
      if (failure && failure.kind !== 'session_expired' && (await shop.hasSession())) {
        this.authError = failure.message;
        return;
      }
    } catch (error) {
      console.error('Session could not be restored', errorText(error));
    }
    go('/login');
  }

  signInAgain(): void {
    this.#deps.go('/login');
  }

  get progress(): number {
    if (this.totalBytes === 0) return 0;
    return Math.min(100, Math.round((this.downloadedBytes / this.totalBytes) * 100));
  }

  get progressText(): string {
    if (this.message === 'Installing') return 'Installing…';
    if (this.totalBytes === 0) return 'Starting the download…';
    const mb = (bytes: number) => (bytes / 1024 / 1024).toFixed(1);
    return `${mb(this.downloadedBytes)} of ${mb(this.totalBytes)} MB`;
  }
}
