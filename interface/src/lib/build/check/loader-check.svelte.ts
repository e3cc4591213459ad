// Which version of Quenfold's script a Webflow site's published home page
// loads: the page is read as text and only its script addresses are looked
// at, in an inert document where nothing runs or loads.
import type { LoadedScripts } from '$lib/agent/site-prompts';
import { errorMessage, fetchWithTimeLimit, realClock, type Clock, type Transport } from '$lib/services/transport';

type LoaderState = 'checking' | 'unpublished' | 'done' | 'failed';

export interface LoaderCheck extends LoadedScripts {
  state: LoaderState;
  /** The page read. */
  url: string;
  error: string;
}

/** The word in the host name of every address Quenfold serves its scripts from. */
const PRODUCT_WORD = 'quenfold';
export const SCRIPTS_LISTED = 5;
/** How long the page may take to start answering. */
const PAGE_LIMIT_MS = 30_000;
/** Where the site's addresses could not be read, the check names the site's data instead. */
const SITE_DATA = 'the site from Webflow';

const CHECKING: LoaderCheck = { state: 'checking', version: null, scripts: [], url: '', error: '' };

// A web address with its scheme, or one that takes the page's ("//host/..."); any
// other src is a path on the site itself.
function quenfoldHost(address: string): boolean {
  const absolute = address.startsWith('//') ? `https:${address}` : address;
  if (!/^https?:\/\//i.test(absolute)) return false;
  try {
    return new URL(absolute).hostname.includes(PRODUCT_WORD);
  } catch {
    return false;
  }
}

/** The page's Quenfold script addresses, each without its query or fragment, each once, in page order. */
export function quenfoldScripts(html: string): string[] {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const found = new Set<string>();
  for (const script of doc.querySelectorAll('script[src]')) {
    const address = (script.getAttribute('src') ?? '').trim().split(/[?#]/)[0];
    if (quenfoldHost(address)) found.add(address);
  }
  return [...found];
}

/** The version the addresses load: 2.0's loader wins over an older script beside it. */
export function loaderVersion(scripts: readonly string[]): LoadedScripts['version'] {
  if (scripts.some((s) => s.includes('/assets/v2/'))) return '2.0';
  return scripts.some((s) => s.includes('/assets/')) ? '1.x' : null;
}

interface ReadDeps {
  transport: Transport;
  clock?: Clock;
  limitMs?: number;
}

/** Reads the first origin's home page; never throws. */
async function readLoader(origins: readonly string[], deps: ReadDeps): Promise<LoaderCheck> {
  if (origins.length === 0) return { ...CHECKING, state: 'unpublished' };
  const url = `${origins[0].replace(/\/+$/, '')}/`;
  const { transport, clock = realClock, limitMs = PAGE_LIMIT_MS } = deps;
  try {
    const init: RequestInit = { cache: 'no-store', headers: { 'cache-control': 'no-cache' } };
    const response = await fetchWithTimeLimit(transport, clock, url, init, limitMs, `No answer within ${limitMs / 1000} seconds`);
    // An error page holds no scripts: it must not read as a page without Quenfold.
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      throw new Error(`The server answered ${response.status}${response.statusText ? ` ${response.statusText}` : ''}`);
    }
    const scripts = quenfoldScripts(await response.text());
    return { state: 'done', version: loaderVersion(scripts), scripts: scripts.slice(0, SCRIPTS_LISTED), url, error: '' };
  } catch (error) {
    return { ...CHECKING, state: 'failed', url, error: errorMessage(error) };
  }
}

interface LoaderChecksDeps extends ReadDeps {
  /** The selected site's id, or null. */
  selected(): string | null;
}

/** The Check section's loader check of the selected site. */
export class LoaderChecks {
  current = $state<(LoaderCheck & { siteId: string }) | null>(null);
  #deps: LoaderChecksDeps;
  /** The site and origins of the last run; empty once a run's answer was dropped. */
  #key = '';
  #run = 0;

  constructor(deps: LoaderChecksDeps) {
    this.#deps = deps;
  }

  of(siteId: string): LoaderCheck | null {
    return this.current?.siteId === siteId ? this.current : null;
  }

  /** The section is shown: checks again when the site or its origins changed since the last run. */
  shown(siteId: string, origins: () => Promise<readonly string[]>): Promise<void> {
    return this.#check(siteId, origins, false);
  }

  /** "Check again". */
  again(siteId: string, origins: () => Promise<readonly string[]>): Promise<void> {
    return this.#check(siteId, origins, true);
  }

  async #check(siteId: string, readOrigins: () => Promise<readonly string[]>, force: boolean): Promise<void> {
    const away = () => this.#deps.selected() !== siteId;
    let origins: readonly string[];
    try {
      origins = await readOrigins();
    } catch (error) {
      if (away()) return;
      this.#run++;
      this.#key = '';
      this.current = { ...CHECKING, siteId, state: 'failed', url: SITE_DATA, error: errorMessage(error) };
      return;
    }
    if (away()) return;
    const key = JSON.stringify([siteId, origins]);
    if (!force && key === this.#key && this.current?.siteId === siteId) return;
    const run = ++this.#run;
    this.#key = key;
    this.current = { ...CHECKING, siteId };
    const found = await readLoader(origins, this.#deps);
    if (run !== this.#run) return;
    if (away()) {
      // Dropped: coming back to the site checks again.
      this.#key = '';
      return;
    }
    this.current = { ...found, siteId };
  }
}
