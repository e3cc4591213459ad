// The start-up and sign-in screens in Debian's Chromium, headless, on a fresh
// build, with a stand-in for the core: files in memory, the updater and the
// HTTP plug-in as each test scripts them.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startPages, type PageHarness } from '$support/pages';

interface Scenario {
  update: null | 'fail' | Record<string, unknown>;
  /** What the download sends, each step after the test opens the gate; a text fails it. */
  download: (Record<string, unknown> | string)[];
  /** "down" refuses every request; "hang" never answers. */
  network: 'down' | 'hang';
  files: Record<string, string>;
}

let harness: PageHarness;
let page: Page;

beforeAll(async () => {
  harness = await startPages();
});
afterAll(async () => {
  await harness?.close();
});
afterEach(async () => {
  await page?.close();
});

// Runs in the page before the interface: the core's window.__quenfold.
function installCore(scenario: Scenario) {
  type Handler = (args: Record<string, unknown>) => unknown;
  const w = window as unknown as Record<string, unknown>;
  const files = new Map(Object.entries(scenario.files));
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const channels = new Map<number, (m: unknown) => void>();
  const listeners = new Map<string, ((e: unknown) => void)[]>();
  let gate: () => void = () => {};
  let nextChannel = 1;
  w.__calls = calls;
  w.__files = files;
  w.__open = () => gate();
  w.__emit = (event: string, payload: unknown) => {
    for (const fn of listeners.get(event) ?? []) fn({ event, id: 1, payload });
  };
  const waitGate = () => new Promise<void>((resolve) => (gate = resolve));
  const handlers: Record<string, Handler> = {
    'plugin:path|resolve_directory': () => '/data',
    'plugin:fs|exists': (a) => files.has(String(a.path)) || [...files.keys()].some((k) => k.startsWith(`${a.path}/`)),
    'plugin:fs|mkdir': () => null,
    'plugin:fs|read_text_file': (a) => {
      if (!files.has(String(a.path))) throw `No such file: ${a.path}`;
      return files.get(String(a.path));
    },
    'plugin:fs|write_text_file': (a) => {
      files.set(String(a.path), String(a.data));
      return null;
    },
    'plugin:secrets|protect': (a) => `UUZTRUFM${btoa(String(a.text))}`,
    'plugin:secrets|unprotect': (a) => atob(String(a.data).slice(8)),
    'plugin:updater|check': () => {
      if (scenario.update === 'fail') throw 'Could not fetch the update manifest';
      return scenario.update;
    },
    'plugin:updater|download_and_install': async (a) => {
      const send = channels.get((a.onEvent as { __channel__: number }).__channel__)!;
      for (const step of scenario.download) {
        await waitGate();
        if (typeof step === 'string') throw step;
        send(step);
      }
      await waitGate();
      return null;
    },
    'plugin:http|fetch': () => {
      if (scenario.network === 'hang') return new Promise(() => {});
      throw 'Could not connect to the server';
    },
  };
  w.__quenfold = {
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      // Arguments travel as JSON, as on the real bridge.
      const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      calls.push({ cmd, args: sent });
      const handler = handlers[cmd];
      return handler ? handler(sent) : null;
    },
    Channel: class {
      id = nextChannel++;
      constructor(onmessage: (m: unknown) => void) {
        channels.set(this.id, onmessage);
      }
      close() {}
      toJSON() {
        return { __channel__: this.id };
      }
    },
    listen: async (event: string, fn: (e: unknown) => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), fn]);
      return async () => {};
    },
    emit: async () => {},
  };
}

async function open(path: string, scenario: Partial<Scenario>, clock = false): Promise<Page> {
  page = await harness.newPage({ viewport: { width: 1000, height: 700 } });
  if (clock) await page.clock.install();
  const full: Scenario = { update: null, download: [], network: 'down', files: {}, ...scenario };
  await page.addInitScript(installCore, full);
  await page.goto(`${harness.base}${path}`);
  return page;
}

const commands = (p: Page) => p.evaluate(() => (window as unknown as { __calls: { cmd: string }[] }).__calls.map((c) => c.cmd));
const openGate = (p: Page) => p.evaluate(() => (window as unknown as { __open: () => void }).__open());
const screen = (p: Page, name: string) => p.locator(`[data-screen="${name}"]`);

const UPDATE = { version: '2.2.0', currentVersion: '2.1.5', date: null, body: 'Faster syncs.', rawJson: {} };

describe('start-up', () => {
  it('goes on to the session after a failed update check, and without one to the sign-in', async () => {
    const p = await open('/', { update: 'fail' });
    await screen(p, 'login').getByText('Your Shopify store, built and run from your desk.').waitFor();
    expect(new URL(p.url()).pathname).toBe('/login');
    expect(await commands(p)).toContain('plugin:updater|check');
  });

  it('shows the offline state when the stored session cannot be refreshed', async () => {
    const expired = { accessToken: 'a', refreshToken: 'r', expiresAt: 1, clientId: 'test-client-id' };
    const p = await open('/', { files: { '/data/stores/quenfold-app-data.json': JSON.stringify({ accessTokenV2: expired }) } });
    const shown = screen(p, 'startup');
    await shown.getByText("Can't reach Shopify right now.").waitFor();
    expect(await shown.locator('p').textContent()).toBe(
      "We can't reach Shopify. Check your internet connection and try again. You're still signed in; nothing was lost.",
    );
    await shown.getByRole('button', { name: 'Try again' }).click();
    await shown.getByText("Can't reach Shopify right now.").waitFor();
    expect((await commands(p)).filter((c) => c === 'plugin:http|fetch')).toHaveLength(2);
    await shown.getByRole('button', { name: 'Sign in again' }).click();
    await screen(p, 'login').waitFor();
    expect(new URL(p.url()).pathname).toBe('/login');
  });

  it('shows the offline state, not the sign-in, when a valid session meets no answer from Shopify', async () => {
    const valid = { accessToken: 'a', refreshToken: 'r', expiresAt: Date.now() + 3_600_000, clientId: 'test-client-id' };
    const p = await open('/', { files: { '/data/stores/quenfold-app-data.json': JSON.stringify({ accessTokenV2: valid }) } });
    const shown = screen(p, 'startup');
    await shown.getByText("Can't reach Shopify right now.").waitFor();
    expect(await shown.locator('p').textContent()).toBe(
      "We can't reach Shopify. Check your internet connection and try again. You're still signed in; nothing was lost.",
    );
    expect(new URL(p.url()).pathname).toBe('/');
    await shown.getByRole('button', { name: 'Try again' }).waitFor();
  });

  it('offers the update once per run: not again when the start-up shows after a sign-out', async () => {
    const p = await open('/', { update: UPDATE });
    await screen(p, 'startup').getByRole('button', { name: 'Not now' }).click();
    await screen(p, 'login').waitFor();
    // Signing out replaces the page with "/", in the same run of the app.
    await p.evaluate(() => location.replace('/'));
    await screen(p, 'login').waitFor();
    expect(await commands(p)).not.toContain('plugin:updater|check');
  });

  it('downloads without a length as "Starting the download…", then installs and restarts', async () => {
    const p = await open('/', {
      update: UPDATE,
      download: [{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 4096 } }, { event: 'Finished' }],
    });
    const shown = screen(p, 'startup');
    await shown.getByText('Version 2.2.0 is ready.').waitFor();
    await shown.getByText('Faster syncs.').waitFor();
    await shown.getByRole('button', { name: 'Install and restart' }).click();
    await shown.getByText('Updating to 2.2.0.').waitFor();
    for (let step = 0; step < 2; step++) {
      await openGate(p);
      await shown.getByText('Starting the download…').waitFor();
      expect(await shown.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');
    }
    await openGate(p);
    await shown.getByText('Installing…').waitFor();
    expect(await commands(p)).not.toContain('plugin:process|restart');
    await openGate(p);
    await expect.poll(() => commands(p)).toContain('plugin:process|restart');
  });

  it('keeps the offer with its error when the install fails', async () => {
    const p = await open('/', {
      update: UPDATE,
      download: [
        { event: 'Started', data: { contentLength: 2097152 } },
        { event: 'Progress', data: { chunkLength: 1048576 } },
        'The signature does not match',
      ],
    });
    const shown = screen(p, 'startup');
    await shown.getByRole('button', { name: 'Install and restart' }).click();
    await openGate(p);
    await openGate(p);
    await shown.getByText('1.0 of 2.0 MB').waitFor();
    expect(await shown.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('50');
    await openGate(p);
    await shown.getByRole('alert').getByText("Couldn't install the update: The signature does not match").waitFor();
    await shown.getByText('Version 2.2.0 is ready.').waitFor();
    await shown.getByRole('button', { name: 'Not now' }).click();
    await screen(p, 'login').waitFor();
  });
});

// Pauses the page's clock a moment ahead of its time; on a busy machine that
// moment may have passed before the call lands, and the next one is taken.
async function pauseClock(p: Page): Promise<void> {
  for (;;) {
    try {
      return await p.clock.pauseAt((await p.evaluate(() => Date.now())) + 200);
    } catch (error) {
      if (!String(error).includes('to the past')) throw error;
    }
  }
}

describe('sign-in', () => {
  it('offers "Browser didn\'t open? Try again" after 20 seconds in the browser', async () => {
    const p = await open('/login', {}, true);
    const shown = screen(p, 'login');
    await shown.getByRole('button', { name: 'Sign in with Shopify' }).click();
    await shown.getByText("Finish signing in in Shopify's window.").waitFor();
    // Stop the page's clock before the click, so that only the test moves it
    // from there: a busy machine's own time would count too.
    await pauseClock(p);
    await shown.getByRole('button', { name: 'Use my browser instead' }).click();
    await shown.getByText('Finish signing in in your browser.').waitFor();
    const again = shown.getByRole('button', { name: "Browser didn't open? Try again" });
    await p.clock.runFor(19_000);
    expect(await again.count()).toBe(0);
    expect(await commands(p)).toContain('plugin:opener|open_url');
    await p.clock.runFor(1_100);
    await again.waitFor();
    await p.clock.resume();
    await again.click();
    expect((await commands(p)).filter((c) => c === 'plugin:opener|open_url')).toHaveLength(2);
    await shown.getByRole('button', { name: 'Signed in, but nothing happened? Sign in inside Studio' }).click();
    await shown.getByText("Finish signing in in Shopify's window.").waitFor();
    // Past its 200 ms fade.
    await p.clock.runFor(300);
    await expect.poll(() => again.count()).toBe(0);
  });

  it("ends the wait with the offline text when the sign-in window's page cannot load", async () => {
    const p = await open('/login', {});
    const shown = screen(p, 'login');
    await shown.getByRole('button', { name: 'Sign in with Shopify' }).click();
    await shown.getByText("Finish signing in in Shopify's window.").waitFor();
    await p.evaluate(() => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit('sign-in-failed', 'Could not connect'));
    await shown.getByText("Couldn't reach Shopify. Try again when you're online.").waitFor();
    await shown.getByRole('button', { name: 'Sign in with Shopify' }).waitFor();
  });

  it('offers no button while exchanging', async () => {
    const p = await open('/login', { network: 'hang' });
    const shown = screen(p, 'login');
    await shown.getByRole('button', { name: 'Sign in with Shopify' }).click();
    await shown.getByText("Finish signing in in Shopify's window.").waitFor();
    const authorize = await p.evaluate(() => {
      const calls = (window as unknown as { __calls: { cmd: string; args: { url: string } }[] }).__calls;
      return calls.find((c) => c.cmd === 'sign_in_window')!.args.url;
    });
    const state = new URL(authorize).searchParams.get('state');
    await p.evaluate(
      (url) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit('auth-window-callback', url),
      `shop.90417263358.desktop://auth/callback?code=c1&state=${state}`,
    );
    await shown.getByText('Signing you in.').waitFor();
    await shown.getByText('Checking your Quenfold account…').waitFor();
    expect(await shown.getByRole('button').count()).toBe(0);
  });
});
