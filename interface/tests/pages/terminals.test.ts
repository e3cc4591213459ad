// The terminal drawer in the whole interface, in Chromium, on the fake
// core's terminals; terminals are opened through the test hook.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { openApp, pageHook, startPages, type AppPage, type PageHarness } from '../support/app-page';
import { fakeTerminals, type FakeTerminals } from '../support/fake-terminals';

let harness: PageHarness;
let app: AppPage;
let fake: FakeTerminals;
const opened: string[] = [];
const SITE = 'Demo Webflow site';

beforeAll(async () => {
  harness = await startPages();
  fake = fakeTerminals();
  app = await openApp(harness, {
    handlers: {
      ...fake.handlers,
      'plugin:opener|open_url': (a) => {
        opened.push(String(a.url));
        return null;
      },
    },
  });
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const hook = pageHook;

async function openTerminal(kind: string, options: Record<string, unknown> = {}, owner = SITE) {
  const cwd = join(app.native.workspace, owner);
  return (await hook(
    app.page,
    `t.terminals.open({ path: arg.owner, title: arg.owner.split('/').pop() }, arg.cwd, arg.kind, false, arg.options).then((s) => s && s.id)`,
    {
      owner,
      cwd,
      kind,
      options,
    },
  )) as string;
}

const sessions = () => hook(app.page, 't.terminals.sessions.map((s) => s.id)') as Promise<string[]>;
const drawer = () => app.page.getByRole('region', { name: 'Terminal drawer' });
const view = (id: string) => app.page.locator(`[data-terminal="${id}"]`);
const screen = (id: string) => hook(app.page, 't.views[arg] ? t.views[arg].screen() : null', id) as Promise<string | null>;
const lastFake = () => fake.all[fake.all.length - 1];
const until = async (check: () => Promise<boolean> | boolean, what: string) => {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`never: ${what}`);
};

beforeEach(async () => {
  await app.page.locator(`[data-site]`, { hasText: SITE }).first().click();
});
afterEach(async () => {
  fake.release();
  await hook(app.page, 't.terminals.sessions.slice().forEach((s) => t.terminals.close(s.id))');
  await until(async () => (await sessions()).length === 0 && fake.open().length === 0, 'every terminal closed');
});

describe('the drawer', () => {
  it('shows tabs only for two terminals of one owner, in kind order', async () => {
    const shell = await openTerminal('shell');
    await view(shell).waitFor();
    expect(await drawer().getByRole('tablist', { name: 'Terminals' }).count()).toBe(0);
    expect(await drawer().locator('[data-drawer-title]').innerText()).toBe(SITE);
    await openTerminal('site');
    const tabs = drawer().getByRole('tablist', { name: 'Terminals' }).getByRole('tab');
    await until(async () => (await tabs.count()) === 2, 'two tabs');
    expect(await tabs.allInnerTexts()).toEqual(['Claude', 'Terminal']);
    expect(await tabs.nth(0).getAttribute('aria-selected')).toBe('true');
    await tabs.nth(1).click();
    expect(await tabs.nth(1).getAttribute('aria-selected')).toBe('true');
    expect(await view(shell).isVisible()).toBe(true);
  });

  it('marks a tab while the agent waits, with its question, and drops the mark when it has gone', async () => {
    const site = await openTerminal('site');
    await openTerminal('shell');
    await until(() => fake.open().length === 2, 'two shells');
    const agent = fake.open().find((t) => t.run?.startsWith('claude'))!;
    agent.print('\x1b[1mDo you want to make this edit to notes/a.md?\x1b[0m\r\n\x1b[36m❯ 1. Yes\x1b[0m\r\n  2. No\r\n\x1b[2mEsc to cancel\x1b[0m');
    const mark = drawer().getByRole('img', { name: 'Waiting for you' });
    await mark.waitFor();
    expect(await mark.getAttribute('title')).toBe('Do you want to make this edit to notes/a.md?');
    expect(await hook(app.page, 't.terminals.waiting')).toEqual({ [site]: 'Do you want to make this edit to notes/a.md?' });
    agent.print(`\x1b[2J\x1b[H  Answered Yes.\r\n${'·'.repeat(1000)}`);
    await mark.waitFor({ state: 'detached' });
  });

  it('stops a terminal with its shell, and hides without stopping', async () => {
    const id = await openTerminal('site');
    await until(() => fake.open().length === 1, 'a shell');
    await drawer().getByRole('button', { name: 'Hide the terminal' }).click();
    expect(await drawer().isVisible()).toBe(false);
    expect([await sessions(), fake.open().length]).toEqual([[id], 1]);
    const header = app.page.locator('[data-terminal-button]');
    expect(await header.getAttribute('aria-label')).toBe('Show the terminal');
    expect(await header.getAttribute('title')).toBe("Show the terminal: it's still running");
    await header.click();
    await drawer().waitFor();
    expect(await header.getAttribute('aria-pressed')).toBe('true');
    await drawer().getByRole('button', { name: 'Stop' }).click();
    await until(async () => (await sessions()).length === 0 && fake.open().length === 0, 'record and shell gone');
    expect(await drawer().count()).toBe(0);
  });

  it('resizes the shell when the drawer goes full width and back', async () => {
    const id = await openTerminal('shell');
    await until(async () => !!(await screen(id))?.includes('$'), 'the prompt');
    // The view fits itself before it opens the shell.
    const shell = lastFake();
    const side = shell.sizes.at(-1)!;
    expect(side[0]).toBeGreaterThan(2);
    await drawer().getByRole('button', { name: 'Full width' }).click();
    await until(() => shell.sizes.at(-1)![0] > side[0], 'wider');
    await drawer().getByRole('button', { name: 'Back to the side' }).click();
    await until(() => shell.sizes.at(-1)![0] === side[0], 'back at the side');
    const tap = await hook(app.page, '[t.views[arg].cols, t.views[arg].rows]', id);
    expect(shell.sizes.at(-1)).toEqual(tap);
  });

  it('writes text typed before the shell opened first, then what the user types', async () => {
    fake.holdOpens();
    const id = await openTerminal('shell');
    await view(id).waitFor();
    expect(await hook(app.page, `t.terminals.draft(arg, 'shell', 'gh auth login')`, SITE)).toBe(true);
    await app.page.waitForTimeout(200);
    fake.release();
    await until(() => fake.open().length === 1, 'the shell');
    await until(async () => !!(await screen(id))?.includes('gh auth login'), 'the draft echoed');
    await view(id).click();
    await app.page.keyboard.type('x');
    await until(() => lastFake().writes.length === 2, 'the key');
    expect(lastFake().writes).toEqual(['gh auth login', 'x']);
  });

  it('closes a shell whose view went away while it opened', async () => {
    fake.holdOpens();
    const id = await openTerminal('shell');
    await view(id).waitFor();
    await hook(app.page, 't.terminals.close(arg)', id);
    await view(id).waitFor({ state: 'detached' });
    const before = fake.all.length;
    fake.release();
    await until(() => fake.all.length === before + 1 && lastFake().closed, 'the late shell closed');
    expect(app.native.bridge.calls.filter((c) => c.cmd === 'pty_close').at(-1)?.args).toEqual({ id: lastFake().id });
  });

  it('shows the refusal of the ninth terminal in red', async () => {
    // Colours are read from the drawn rows, which only the DOM renderer has.
    await hook(app.page, "t.terminalRenderer = 'dom'");
    const ids: string[] = [];
    for (let n = 1; n <= 9; n++) ids.push(await openTerminal('shell', {}, `${SITE}/script-${n}`));
    await until(async () => !!(await screen(ids[8]))?.includes('too many terminals open'), 'the refusal');
    // The emulator draws a frame after it takes the text.
    await expect.poll(() => view(ids[8]).locator('.xterm-fg-1', { hasText: 'too many terminals open' }).count()).toBe(1);
    expect(fake.open()).toHaveLength(8);
    expect(await sessions()).toHaveLength(9);
    await hook(app.page, 'delete t.terminalRenderer');
  });

  it('ends with "[the shell has ended]" and drops the record', async () => {
    const id = await openTerminal('shell');
    await until(() => fake.open().length === 1, 'a shell');
    lastFake().exit();
    await until(async () => (await sessions()).length === 0, 'the record dropped');
    expect(await hook(app.page, 't.endedViews[arg]', id)).toContain('[the shell has ended]');
  });

  it('opens a link on a click with Ctrl, not on a plain click', async () => {
    const id = await openTerminal('shell');
    await until(() => fake.open().length === 1, 'a shell');
    lastFake().print('\r\nsee https://example.com/docs).\r\n');
    await until(async () => !!(await screen(id))?.includes('example.com'), 'the address shown');
    const rows = ((await screen(id)) ?? '').split('\n');
    const row = rows.findIndex((r) => r.includes('https://'));
    const col = rows[row].indexOf('https://') + 4;
    const box = (await view(id).locator('.xterm-screen').boundingBox())!;
    const [cols, rowsCount] = (await hook(app.page, '[t.views[arg].cols, t.views[arg].rows]', id)) as number[];
    const x = box.x + ((col + 0.5) * box.width) / cols;
    const y = box.y + ((row + 0.5) * box.height) / rowsCount;
    await app.page.mouse.move(x, y);
    await app.page.mouse.move(x + 1, y);
    await app.page.mouse.click(x + 1, y);
    await app.page.waitForTimeout(300);
    expect(opened).toEqual([]);
    await app.page.keyboard.down('Control');
    await app.page.mouse.move(x, y);
    await app.page.mouse.click(x, y);
    await app.page.keyboard.up('Control');
    await until(() => opened.length === 1, 'the link opened');
    expect(opened).toEqual(['https://example.com/docs']);
  });
});

describe('the lock', () => {
  it('locks Setup, Deploy, Iterate and Check while a build terminal is open', async () => {
    await openTerminal('build', {}, `${SITE}/banner`);
    const tab = (name: string) => app.page.getByRole('tablist', { name: 'Site sections' }).getByRole('tab', { name });
    await until(async () => await tab('Setup').isDisabled(), 'Setup locked');
    expect(await tab('Setup').getAttribute('title')).toBe('Stop the terminals to open Setup');
    expect([await tab('Iterate').isDisabled(), await tab('Check').isDisabled()]).toEqual([true, true]);
    expect([await tab('Build').isDisabled(), await tab('Sync').isDisabled()]).toEqual([false, false]);
    await app.page.locator('[data-site]', { hasText: 'Demo Astro site' }).first().click();
    await tab('Deploy').waitFor();
    expect([await tab('Deploy').isDisabled(), await tab('Build').isDisabled()]).toEqual([true, false]);
    expect(await hook(app.page, 't.terminals.locked')).toEqual(['setup', 'deploy', 'iterate', 'check']);
  });

  it('names the other site whose script holds the lock, and "Show them" opens that script\'s terminal', async () => {
    const script = `${SITE}/checkout`;
    const folder = join(app.native.workspace, script);
    mkdirSync(folder, { recursive: true });
    writeFileSync(
      join(folder, 'quenfold.json'),
      JSON.stringify({ title: 'Checkout rules', site: { id: app.demo.webflowSiteId, name: SITE, origins: [] }, port: 5173 }),
    );
    const id = await openTerminal('claude', {}, script);
    await view(id).waitFor();
    await app.page.locator('[data-site]', { hasText: 'Demo Astro site' }).first().click();
    await until(async () => !(await drawer().isVisible()), 'the drawer hid with the other site');
    await app.page.keyboard.press('Control+k');
    await app.page.getByRole('textbox', { name: 'Command' }).fill('Go to Iterate');
    await app.page.keyboard.press('Enter');
    const notice = app.page.locator('[data-sonner-toast]').filter({ hasText: 'Stop the terminals first' });
    await notice.waitFor();
    expect(await notice.locator('[data-description]').innerText()).toBe(
      `Build (${SITE}) has terminals open: the other sections wait for them, Sync doesn't.`,
    );
    await notice.getByRole('button', { name: 'Show them' }).click();
    await until(async () => (await drawer().isVisible()) && (await view(id).isVisible()), "the script's terminal shown");
    expect(await app.page.locator(`[data-site-header="${app.demo.webflowSiteId}"]`).count()).toBe(1);
    expect(await drawer().locator('[data-drawer-title]').innerText()).toBe('checkout');
    expect(await app.page.locator('[data-site-header]').getByRole('button', { name: 'Scripts' }).count()).toBe(1);
  });
});
