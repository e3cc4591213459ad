// Claude Code's readiness, the site's agent, its conversations and the
// field-settings repair in the whole interface, in Chromium against the fakes.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Locator } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ClaudeStatus } from '$lib/native/agent';
import { readyStatus } from '../support/claude-status';
import type { FakeCall } from '../support/fake-bridge';
import { fakeTerminals, type FakeTerminals } from '../support/fake-terminals';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';

let harness: PageHarness;
let app: AppPage;
let terminals: FakeTerminals;
let status: ClaudeStatus = { installed: false, chrome: { browsers: [], foundIn: [], unreadable: [], extension: false } };
let statusCalls = 0;
let run: ((call: FakeCall) => unknown) | null = null;
const opened: string[] = [];
const SITE = 'Demo Webflow site';
const ID = '0f8c2b1e-4a5d-4c3b-9e8f-7a6b5c4d3e2f';
const OLD = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';

function writeJson(path: string, value: unknown) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
}

beforeAll(async () => {
  harness = await startPages();
  terminals = fakeTerminals();
  app = await openApp(harness, {
    seed(fakes, demo) {
      // Three settings left: the two price texts and one collection field.
      const keep = new Set([
        `${demo.collections.product}/Price Formatted`,
        `${demo.collections.product}/Compare At Price Formatted`,
        `${demo.collections.collection}/Shopify ID`,
      ]);
      for (const kind of ['product', 'collection']) {
        const id = demo.collections[kind];
        for (const f of fakes.webflow.collections.get(id).fields) {
          if (f.type === 'PlainText' && f.slug !== 'name' && f.slug !== 'slug' && !keep.has(`${id}/${f.displayName}`))
            fakes.webflow.setFieldSettings(id, f.id, { singleLine: f.displayName !== 'SEO Description' });
        }
        fakes.webflow.collections.get(id).unpublishedStructure = false;
      }
    },
    prepare(native, demo) {
      const ids = demo.collections;
      writeJson(join(native.appData, 'stores/webflow', `${demo.webflowSiteId}.json`), {
        collection_settings: { product: { id: ids.product }, collection: { id: ids.collection }, vendor: { id: ids.vendor } },
      });
      const cwd = join(native.workspace, SITE);
      writeJson(join(native.appData, 'stores/conversations.json'), {
        bySite: {
          [SITE]: [
            { id: OLD, kind: 'audit', owner: { path: SITE, title: SITE }, cwd, at: '2026-01-02T10:00:00.000Z' },
            {
              id: ID,
              kind: 'site',
              owner: { path: SITE, title: SITE },
              cwd,
              at: new Date().toISOString(),
              intro: `\n  ${'word '.repeat(40)}\nsecond line`,
            },
          ],
        },
      });
    },
    handlers: {
      ...terminals.handlers,
      claude_status: () => (statusCalls++, status),
      claude_run: (_args, call) => {
        if (!run) throw "Claude Code isn't installed";
        return run(call);
      },
      claude_stop: () => null,
      'plugin:opener|open_url': (a) => (opened.push(String(a.url)), null),
    },
  });
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const page = () => app.page;
const entry = () => page().locator('[data-claude-entry]');
const visible = (l: Locator) => l.waitFor({ state: 'visible' });
const stepOf = (key: string) => page().locator(`[data-step="${key}"]`);
const toast = (text: string) => page().locator('[data-sonner-toast]').filter({ hasText: text });
const until = async (check: () => Promise<boolean> | boolean, what: string) => {
  for (let i = 0; i < 300; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`never: ${what}`);
};

async function checkWith(next: ClaudeStatus) {
  status = next;
  const before = statusCalls;
  if (!(await page().locator('[data-screen="claude-code"]').count())) await entry().click();
  await page().getByRole('button', { name: 'Check again' }).click();
  await until(() => statusCalls > before, 'a check');
  await visible(page().getByRole('button', { name: 'Check again' }));
}

describe('the Claude Code page', { retry: 2 }, () => {
  it.each<[string, ClaudeStatus, string, string, string, string | null]>([
    [
      'not installed',
      { installed: false, chrome: { browsers: [], extension: false } },
      'Optional',
      'install',
      'Not installed on this computer',
      'Install',
    ],
    [
      'signed out',
      readyStatus({ loggedIn: false }),
      'Sign in',
      'signin',
      "Not signed in. Claude Code opens Anthropic's sign-in in your browser.",
      'Sign in with Claude Code',
    ],
    [
      'on an API key',
      readyStatus({ authMethod: 'api-key', subscriptionType: null }),
      'Ready',
      'chrome',
      "Needs a Claude Pro, Max, Team or Enterprise sign-in. An API key can't drive the browser.",
      null,
    ],
    [
      'without the extension',
      readyStatus({ chrome: { browsers: ['Chromium'], foundIn: [], unreadable: [], extension: false } }),
      'Ready',
      'chrome',
      "The extension isn't in Chromium",
      'Get the extension',
    ],
    [
      'with the skills off',
      readyStatus({ skills: { installed: true, version: '2.1.0', enabled: false } }),
      'Ready',
      'skills',
      'Installed, but turned off in Claude Code',
      'Turn them on',
    ],
    [
      'with a skills update out',
      readyStatus({ skills: { installed: true, version: '2.0.3', enabled: true } }),
      'Update',
      'skills',
      'Version 2.0.3; 2.1.0 is out',
      'Update the skills',
    ],
  ])('%s', async (_, next, entryText, key, detail, button) => {
    await checkWith(next);
    expect(await entry().innerText()).toContain(entryText);
    expect(await entry().getAttribute('aria-pressed')).toBe('true');
    const step = stepOf(key);
    expect(await step.innerText()).toContain(detail);
    if (button) expect(await step.getByRole('button', { name: button }).count()).toBe(1);
    else expect(await step.getByRole('button').count()).toBe(0);
    // The site list marks no site while the page is open.
    expect(await page().locator('[data-site][aria-current]').count()).toBe(0);
  });

  it('announces a newer skills version once', async () => {
    expect(await toast('Quenfold skills 2.1.0 are out').count()).toBe(1);
    await checkWith(readyStatus({ skills: { installed: true, version: '2.0.3', enabled: true } }));
    expect(await toast('Quenfold skills 2.1.0 are out').count()).toBe(1);
  });

  it('"Install" opens the quick-start page in the browser', async () => {
    await checkWith({ installed: false, chrome: { browsers: [], extension: false } });
    await stepOf('install').getByRole('button', { name: 'Install' }).click();
    await until(() => opened.length > 0, 'the page opened');
    expect(opened.at(-1)).toBe('https://docs.anthropic.com/en/docs/claude-code/quickstart');
  });

  it('signs in through a terminal, takes a second command into it, and checks again once it closes', async () => {
    await checkWith(readyStatus({ loggedIn: false, skills: { installed: true, version: '2.1.0', enabled: false } }));
    await stepOf('signin').getByRole('button', { name: 'Sign in with Claude Code' }).click();
    const panel = page().getByRole('region', { name: 'Terminal' });
    await visible(panel);
    await until(() => terminals.open().length === 1, 'a shell');
    const shell = terminals.open()[0];
    expect([shell.run, shell.cwd]).toEqual(['claude auth login', null]);
    await stepOf('skills').getByRole('button', { name: 'Turn them on' }).click();
    await until(() => shell.writes.includes('claude plugin enable quenfold@quenfold\r'), 'the second command typed');
    status = readyStatus();
    const before = statusCalls;
    await panel.getByRole('button', { name: 'Close' }).click();
    await until(() => statusCalls > before && shell.closed, 'checked again, shell closed');
    await visible(page().getByRole('button', { name: 'Open a terminal' }));
    await until(async () => (await entry().innerText()).includes('Ready'), 'ready');
  });
});

describe("the site's Claude", { retry: 2 }, () => {
  it("the Claude button says when the agent can't run, and opens the page", async () => {
    await checkWith(readyStatus({ loggedIn: false }));
    await entry().click();
    await page().locator('[data-site]', { hasText: SITE }).first().click();
    await page().locator('[data-agent-button]').click();
    await visible(toast('Claude Code needs setting up first'));
    await visible(page().locator('[data-screen="claude-code"]'));
  });

  it('lists the conversations, continues one, ends it and removes another', async () => {
    await checkWith(readyStatus());
    await entry().click();
    await page().getByRole('button', { name: "Claude's conversations on this site" }).click();
    const dialog = page().getByRole('dialog', { name: `Claude on ${SITE}` });
    await visible(dialog);
    const rows = dialog.locator('[data-conversation]');
    expect(await rows.count()).toBe(2);
    const first = rows.nth(0);
    const intro = `${'word '.repeat(28)}`.slice(0, 139).trimEnd() + '…';
    expect(await first.innerText()).toContain('Claude');
    expect(await first.innerText()).toContain(intro);
    // Started as the app did: how long ago depends on how long the earlier tests took.
    expect(await first.innerText()).toMatch(/just now|\d+ min ago/);
    const second = rows.nth(1);
    expect(await second.innerText()).toContain('Audit');
    expect(await second.innerText()).toContain('Started without a question');
    await first.getByRole('button', { name: 'Continue' }).click();
    await until(() => terminals.open().some((t) => t.run?.startsWith(`claude --resume ${ID} `)), 'the conversation continued');
    await page().getByRole('button', { name: "Claude's conversations on this site" }).click();
    await visible(dialog);
    expect(await rows.nth(0).innerText()).toContain('Open');
    await rows.nth(0).getByRole('button', { name: 'Close' }).click();
    await until(() => !terminals.open().some((t) => t.run?.startsWith(`claude --resume ${ID} `)), 'its terminal ended');
    await rows.nth(1).getByRole('button', { name: 'Remove' }).click();
    await until(async () => (await rows.count()) === 1, 'one row left');
    await dialog.getByRole('button', { name: 'Close' }).first().click();
    await until(async () => (await dialog.count()) === 0, 'the dialog closed');
  });

  it('the Claude button writes CLAUDE.md and opens the site terminal, then hides it', async () => {
    await page().locator('[data-agent-button]').click();
    await until(() => terminals.open().some((t) => t.run?.startsWith('claude') && t.cwd?.endsWith(SITE)), 'the site terminal');
    const { readFileSync } = await import('node:fs');
    expect(readFileSync(join(app.native.workspace, SITE, 'CLAUDE.md'), 'utf8')).toContain(SITE);
    await until(async () => (await page().locator('[data-agent-button]').getAttribute('aria-pressed')) === 'true', 'shown');
    await page().locator('[data-agent-button]').click();
    await until(async () => (await page().locator('[data-agent-button]').getAttribute('aria-pressed')) === 'false', 'hidden');
  });

  it.each<[string, () => Promise<void>]>([
    ['the Claude button', () => page().locator('[data-agent-button]').click()],
    [
      "the palette's Open the site's Claude",
      async () => {
        await page().keyboard.press('Control+k');
        await page().getByRole('textbox', { name: 'Command' }).fill("open the site's claude");
        await page().keyboard.press('Enter');
      },
    ],
    [
      'New conversation',
      async () => {
        await page().getByRole('button', { name: "Claude's conversations on this site" }).click();
        await page()
          .getByRole('dialog', { name: `Claude on ${SITE}` })
          .getByRole('button', { name: 'New conversation' })
          .click();
      },
    ],
  ])("%s says CLAUDE.md can't be written, and opens the agent all the same", async (_, start) => {
    // A folder where the file goes: the write fails.
    const instructions = join(app.native.workspace, SITE, 'CLAUDE.md');
    rmSync(instructions, { recursive: true, force: true });
    mkdirSync(instructions, { recursive: true });
    await page().evaluate(() => {
      type Hooks = { terminals: { sessions: { id: string }[]; close(id: string): void } };
      const t = (window as unknown as { __quenfoldTest: Hooks }).__quenfoldTest.terminals;
      for (const s of t.sessions.slice()) t.close(s.id);
    });
    await until(() => terminals.open().length === 0, 'no terminal left');
    const notice = toast("Couldn't write the site's CLAUDE.md");
    await until(async () => (await notice.count()) === 0, "the last path's notice gone");
    await start();
    await until(() => terminals.open().some((t) => t.run?.startsWith('claude') && t.cwd?.endsWith(SITE)), 'the site terminal');
    await until(async () => (await notice.count()) > 0, 'the notice');
    await until(async () => (await page().locator('[data-agent-button]').getAttribute('aria-pressed')) === 'true', 'shown');
  });
});

describe('the assistant column', { retry: 2 }, () => {
  it('shows the repair run, its steps and the read-back', async () => {
    await checkWith(readyStatus());
    await entry().click();
    await page().getByRole('tab', { name: 'Setup' }).click();
    const line = (value: unknown) => JSON.stringify(value);
    let send: ((m: string) => void) | null = null;
    run = (call) => {
      const channel = call.channel<string>('onEvent');
      send = (m) => channel.send(m);
      send(line({ type: 'system', subtype: 'init', session_id: 's1' }));
      send(
        line({
          type: 'assistant',
          message: {
            content: [
              { type: 'text', text: '<b>Opening</b> the Designer' },
              { type: 'tool_use', id: 't1', name: 'mcp__claude-in-chrome__navigate', input: {} },
            ],
          },
        }),
      );
      return 7;
    };
    await page().getByRole('button', { name: 'Fix with Claude in Chrome' }).click();
    const column = page().getByRole('complementary', { name: 'Claude' });
    await visible(column);
    await until(async () => (await column.locator('[data-tag]').innerText()) === 'Working', 'working');
    await until(async () => (await column.innerText()).includes('Chrome · navigate'), 'a step');
    expect(await column.locator('[data-latest]').innerText()).toBe('<b>Opening</b> the Designer');
    expect(await page().getByRole('button', { name: 'Fix with Claude in Chrome' }).isDisabled()).toBe(true);
    const ids = app.demo.collections;
    for (const field of ['Price Formatted', 'Compare At Price Formatted'])
      app.fakes.webflow.setFieldSettings(ids.product, field, { singleLine: true });
    send!(line({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 't1', content: 'ok' }] } }));
    send!(line({ type: 'result', subtype: 'success', is_error: false, result: 'Set 2 fields.', permission_denials: [{ tool_name: 'Bash' }] }));
    send!(line({ type: 'app.exit', code: 0 }));
    await until(async () => (await column.locator('[data-tag]').innerText()) === '1 left', 'read back');
    const text = await column.innerText();
    expect(text).toContain('1 of 3 still to set, read back from Webflow:');
    expect(text).toContain('Shopify ID');
    expect(text).toContain("Claude asked for 1 tool this job doesn't allow, and went on without it.");
    expect(text).toContain("Claude's report");
    await column.getByRole('button', { name: 'Close the column' }).click();
    await until(async () => (await column.count()) === 0, 'the column closed');
    run = null;
  });
});
