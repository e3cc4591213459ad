// The Iterate section in the whole interface, in Chromium: note files in the
// fake core's workspace, the Webflow fake for the addresses and the publish.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';
import { readyStatus } from '../support/claude-status';
import { noteJson } from '../support/review/notes';
import { testSettings } from '../support/test-support';

let harness: PageHarness;
let app: AppPage;
let browserName: string | null = 'Chromium';
const opened: string[] = [];
let chats = 0;
const SITE = 'Demo Webflow site';
const DAY = 'notes/2026-03-02';
const STAGING = `demo-webflow-site${testSettings.webflow.stagingSuffix}`;

beforeAll(async () => {
  harness = await startPages();
  app = await openApp(harness, {
    handlers: {
      browser_status: () => browserName,
      open_chat: () => {
        chats++;
        return null;
      },
      'plugin:opener|open_path': (a) => {
        opened.push(String(a.path));
        return null;
      },
      claude_status: () => readyStatus(),
    },
  });
  await app.page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const page = () => app.page;
const panel = () => page().locator('[data-panel="iterate"]');

function putNote(name: string, over: Record<string, unknown> = {}, site = SITE): string {
  const dir = join(app.native.workspace, site, DAY);
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.json`);
  writeFileSync(path, JSON.stringify(noteJson({ id: name, site: { id: 'x', name: site }, note: `Note ${name}`, ...over }), null, 2));
  return path;
}

async function openIterate(): Promise<void> {
  await page().locator('[data-site]', { hasText: SITE }).first().click();
  await page().getByRole('tab', { name: 'Iterate' }).click();
  await panel().waitFor();
}

const select = (words: string) =>
  panel()
    .getByRole('button', { name: new RegExp(words) })
    .first()
    .click();
const card = () => panel().locator('[data-note]');

describe('the Iterate section', () => {
  it('shows the introduction, then a note saved into the folder, and marks the tab', async () => {
    await openIterate();
    await panel().getByText("Look at the site, and say what's wrong.").waitFor();
    putNote('100000-aaaa');
    await panel().getByText('Note 100000-aaaa').first().waitFor();
    expect(await card().locator('[data-status]').innerText()).toBe("Claude hasn't seen it yet.");
    expect(await page().getByRole('tab', { name: 'Iterate' }).locator('[data-square]').getAttribute('data-square')).toBe('setup');
  });

  it('offers only Reopen, Reply and Move to Trash for a closed note, and shows an answer a reply repeats once', async () => {
    const answer = { at: '2026-03-03T08:00:00.000Z', by: 'claude', text: 'Fixed the wrap in the grid.' };
    putNote('110000-bbbb', { status: 'closed', resolution: answer, replies: [{ ...answer, at: '2026-03-03T08:00:05.000Z' }] });
    await openIterate();
    await panel()
      .getByRole('tab', { name: /Closed/ })
      .click();
    await select('Note 110000-bbbb');
    await card().getByText('Fixed the wrap in the grid.').waitFor();
    expect(await card().getByText('Fixed the wrap in the grid.').count()).toBe(1);
    expect(await card().locator('[data-status]').count()).toBe(0);
    expect(await card().locator('[data-actions] button').allInnerTexts()).toEqual(['Reopen', 'Reply', 'Move to Trash']);
  });

  it('copies a note for the maker and opens the chat', async () => {
    putNote('120000-cccc', {
      status: 'resolved',
      resolution: { at: '2026-03-03T08:00:00.000Z', by: 'claude', text: 'A script bug.', cause: 'runtime', confidence: 0.9 },
    });
    await openIterate();
    await panel()
      .getByRole('tab', { name: /To review/ })
      .click();
    await select('Note 120000-cccc');
    await card().getByRole('button', { name: 'Send to Quenfold' }).click();
    await expect.poll(() => chats).toBe(1);
    const copied = await page().evaluate(() => navigator.clipboard.readText());
    expect(copied).toMatch(/^Feedback from Quenfold Studio 2\.1\.5\n\nNote 120000-cccc\n/);
    await page().getByText('The report is on the clipboard').waitFor();
  });

  it('exports the notes as one report and asks the opener for it', async () => {
    await openIterate();
    await panel().getByRole('button', { name: 'Export a report' }).click();
    await expect.poll(() => opened.length).toBe(1);
    expect(opened[0]).toMatch(/reports[/\\].+\.html$/);
    expect(readFileSync(opened[0], 'utf8')).toContain('Note 100000-aaaa');
    await page().getByText("The report is in the site's folder").waitFor();
  });

  it('publishes once to the staging address after its confirmation', async () => {
    const webflow = app.fakes.webflow;
    webflow.publishGapMs = 0;
    const site = webflow.sites.get(app.demo.webflowSiteId);
    const fixedAt = new Date(Date.parse(site.lastPublished) + 1000).toISOString();
    putNote('130000-dddd', { status: 'resolved', resolution: { at: fixedAt, by: 'claude', text: 'Changed the class.', cause: 'site' } });
    await openIterate();
    const publish = panel().getByRole('button', { name: `Publish to ${STAGING}` });
    await panel().getByText("1 fix isn't live yet.").waitFor();
    const before = webflow.count('POST /:ver/sites/:site/publish') + webflow.count('POST /v2/sites/:site/publish');
    await publish.click();
    await panel().getByText(`Everything changed in Webflow since the last publish goes on ${STAGING}, not only Claude's fixes.`).waitFor();
    await panel().getByRole('button', { name: 'Publish', exact: true }).click();
    await page().getByText(`Published to ${STAGING}`).waitFor();
    expect(webflow.count('POST /:ver/sites/:site/publish') + webflow.count('POST /v2/sites/:site/publish') - before).toBe(1);
    await panel().getByText('1 fix is live: look at it again.').waitFor();
  });

  it('keeps the card on the note shown first when it is closed without a click, and the filter follows it', async () => {
    putNote('150000-ffff', { createdAt: '2026-03-05T10:00:00.000Z' });
    await page().getByRole('tab', { name: 'Build' }).click();
    await openIterate();
    await card().getByText('Note 150000-ffff').waitFor();
    await card().getByRole('button', { name: 'Close the note' }).click();
    await expect
      .poll(() =>
        panel()
          .getByRole('tab', { name: /Closed/ })
          .getAttribute('aria-selected'),
      )
      .toBe('true');
    expect(await card().locator('p.words').innerText()).toBe('Note 150000-ffff');
    expect(await card().locator('[data-actions] button').allInnerTexts()).toEqual(['Reopen', 'Reply', 'Move to Trash']);
  });

  it('lists a note file too large to read by its size, and the small note beside it opens', async () => {
    const big = join(app.native.workspace, SITE, DAY, '160000-huge.json');
    writeFileSync(big, JSON.stringify(noteJson({ id: '160000-huge', note: 'blurry '.repeat(450_000) })));
    putNote('160000-small', { createdAt: '2026-03-06T10:00:00.000Z' });
    await page().getByRole('tab', { name: 'Build' }).click();
    await openIterate();
    const rows = panel().locator('.rows .row');
    await rows.filter({ hasText: 'Note 160000-small' }).waitFor();
    expect(await rows.first().innerText()).toContain("Studio can't read this note");
    expect(await rows.first().innerText()).toContain(`${DAY}/160000-huge.json`);
    await card().getByText("It's too large to read (3 MB).").waitFor();
    await select('Note 160000-small');
    await card().locator('p.words', { hasText: 'Note 160000-small' }).waitFor();
    rmSync(big);
  });

  it('cuts a long note in the list and the card, and keeps it whole in its file', async () => {
    const words = `${'w'.repeat(2500)}END`;
    const path = putNote('170000-long', { createdAt: '2026-03-07T10:00:00.000Z', note: words });
    await page().getByRole('tab', { name: 'Build' }).click();
    await openIterate();
    const row = panel().locator('.rows .row').first();
    await row.locator('.words').filter({ hasText: 'wwww' }).waitFor();
    expect(await row.locator('.words').innerText()).toBe(`${'w'.repeat(2000)}…`);
    expect(await card().locator('p.words').innerText()).toBe(`${'w'.repeat(2000)}…`);
    expect(JSON.parse(readFileSync(path, 'utf8')).note).toBe(words);
  });
});

describe('without a browser', () => {
  it('says what to install and disables opening and looking again', async () => {
    browserName = null;
    await page().getByRole('tab', { name: 'Build' }).click();
    await openIterate();
    await panel().getByText('Iterate needs Chrome, Edge or Brave').waitFor();
    expect(await panel().getByRole('button', { name: 'Open the site' }).isDisabled()).toBe(true);
    const look = panel().getByRole('button', { name: 'Look at them again' });
    await look.waitFor();
    expect(await look.isDisabled()).toBe(true);
  });
});

describe('a site never published', () => {
  it('says so and offers no address', async () => {
    browserName = 'Chromium';
    const site = app.fakes.webflow.sites.get(app.demo.webflowSiteId);
    site.lastPublished = null;
    await page().getByRole('tab', { name: 'Build' }).click();
    await openIterate();
    await panel().getByText("The site isn't published yet").waitFor();
    expect(await panel().getByLabel('Address').count()).toBe(0);
    expect(await panel().getByRole('button', { name: 'Open the site' }).isDisabled()).toBe(true);
  });
});
