import { describe, expect, it } from 'vitest';
import { readNote } from '$support/review/notes';
import type { ReviewNote } from '../notes';
import { noteStage, type Reach, type Stage } from '../stage';
import { IDLE } from '../live';
import {
  emptyDetail,
  factLines,
  threadEntries,
  iterateMark,
  progressLine,
  rowSquare,
  sendAllLabel,
  shownText,
  stageButtons,
  statusLine,
  type ProgressInput,
} from './texts';

const FIXED = '2026-03-03T08:00:00.000Z';
const LATER = '2026-03-04T08:00:00.000Z';
const resolved = (over: Record<string, unknown> = {}, status = 'resolved') => readNote({ status, resolution: { at: FIXED, text: 'Done.', ...over } });

describe('progressLine', () => {
  const base: ProgressInput = {
    live: IDLE,
    platform: 'webflow',
    reach: 'webflow',
    host: 'north.example',
    staging: false,
    confirming: false,
    unpublished: 0,
    toLook: 0,
  };
  it.each<[string, Partial<ProgressInput>, string | null, string | null]>([
    ['nothing to say', {}, null, null],
    ['publishing', { live: { ...IDLE, state: 'publishing' } }, 'Publishing to north.example…', null],
    ['waiting', { live: { ...IDLE, state: 'waiting' } }, 'Published: waiting for Webflow to put it live…', null],
    ['looking at one', { live: { state: 'looking', done: 0, total: 1, error: '' } }, 'Looking at the fix again…', null],
    ['looking at several', { live: { state: 'looking', done: 1, total: 3, error: '' } }, 'Looking at 2 of 3 fixes again…', null],
    ['looking past the end', { live: { state: 'looking', done: 3, total: 3, error: '' } }, 'Looking at 3 of 3 fixes again…', null],
    ['one unpublished', { unpublished: 1 }, "1 fix isn't live yet.", 'publish'],
    ['three unpublished', { unpublished: 3 }, "3 fixes aren't live yet.", 'publish'],
    [
      'confirming a custom domain',
      { unpublished: 2, confirming: true },
      "Everything changed in Webflow since the last publish goes live on north.example, the site people visit, not only Claude's fixes.",
      'confirm',
    ],
    [
      'confirming the staging address',
      { unpublished: 2, confirming: true, staging: true, host: 'north.webflow.io' },
      "Everything changed in Webflow since the last publish goes on north.webflow.io, not only Claude's fixes.",
      'confirm',
    ],
    ['Astro, one not online', { platform: 'astro', reach: 'astro', unpublished: 1 }, "1 fix in the code isn't online yet.", 'online'],
    ['Astro, two not online', { platform: 'astro', reach: 'astro', unpublished: 2 }, "2 fixes in the code aren't online yet.", 'online'],
    ['one to look at, Webflow', { toLook: 1 }, '1 fix is live: look at it again.', 'look'],
    ['two to look at, Astro online', { platform: 'astro', reach: 'astro', toLook: 2 }, '2 fixes are online: look at them again.', 'look'],
    ['one to look at, dev server', { platform: 'astro', reach: 'dev', toLook: 1 }, '1 fix is fixed: look at it again.', 'look'],
    ['an error alone', { live: { ...IDLE, error: "Couldn't publish: no" } }, '', null],
  ])('%s', (_, over, text, action) => {
    const line = progressLine({ ...base, ...over });
    expect(line === null ? null : line.text).toBe(text);
    if (line) expect(line.action).toBe(action);
  });
});

const open = readNote();
const sent = readNote({ sentAt: FIXED });
const lookedFound = resolved();
lookedFound.after = { at: LATER, found: true, publishedAt: LATER };
const lookedLost = resolved();
lookedLost.after = { at: LATER, found: false, publishedAt: LATER };

describe('statusLine and stageButtons', () => {
  it.each<[string, ReviewNote, string | null, Reach, string | null, string[]]>([
    ['open, not sent', open, null, 'webflow', "Claude hasn't seen it yet.", ['Send to Claude', 'Show on the site', 'Edit', 'Close the note']],
    [
      'open, sent',
      sent,
      null,
      'webflow',
      'With Claude since 3 Mar: its answer shows up here.',
      ['Send again', 'Show on the site', 'Edit', 'Close the note'],
    ],
    [
      'unpublished, Webflow',
      resolved(),
      '2026-03-01T00:00:00.000Z',
      'webflow',
      'Fixed in Webflow, not live yet: publish the site, then look at it again.',
      ['Look at it again', 'Verified', 'Reopen'],
    ],
    [
      'unpublished, Astro',
      resolved(),
      null,
      'astro',
      'Fixed in the code, not online yet: put the site online, or check it in the dev server.',
      ['Put it online', 'See it in the dev server', 'Look at it again', 'Verified', 'Reopen'],
    ],
    ['published, Webflow', resolved(), LATER, 'webflow', 'Fixed and published: look at it on the site.', ['Look at it again', 'Verified', 'Reopen']],
    ['published, Astro online', resolved(), LATER, 'astro', 'Fixed and online: look at it on the site.', ['Look at it again', 'Verified', 'Reopen']],
    [
      'published, dev server',
      resolved(),
      null,
      'dev',
      'Fixed in the code: look at it in the dev server.',
      ['Look at it again', 'Verified', 'Reopen'],
    ],
    [
      'looked at, found',
      lookedFound,
      LATER,
      'webflow',
      "Looked at again: if it's right now, mark it verified.",
      ['Look at it again', 'Verified', 'Reopen'],
    ],
    [
      'looked at, not found',
      lookedLost,
      LATER,
      'webflow',
      "Not found on the page any more: look at the window's screenshot, then verify it or reopen it.",
      ['Look at it again', 'Verified', 'Reopen'],
    ],
    [
      'store',
      resolved({ cause: 'store', confidence: 0.9 }),
      null,
      'webflow',
      "The site is right; the store's data isn't. Change it in the Shopify admin as Claude says above, then look at it again.",
      ['Look at it again', 'Verified', 'Reopen'],
    ],
    [
      'maker, sure',
      resolved({ cause: 'runtime', confidence: 0.9 }),
      null,
      'webflow',
      "Claude is confident the cause is Quenfold's script, not the site: tell Quenfold.",
      ['Send to Quenfold', 'Reopen', 'Close the note'],
    ],
    [
      'maker, likely',
      resolved({ cause: 'runtime', confidence: 0.6 }),
      null,
      'webflow',
      "Claude thinks the cause is Quenfold's script, but isn't certain: the site's configuration may still be it.",
      ['Send to Quenfold', 'Reopen', 'Close the note'],
    ],
    [
      'maker, unsure',
      resolved({ cause: 'runtime', confidence: 0.2 }),
      null,
      'webflow',
      "Claude can't rule out the site's configuration: it isn't sure the cause is Quenfold's script. Reopen it to look again before telling Quenfold.",
      ['Send to Quenfold', 'Reopen', 'Close the note'],
    ],
    [
      'missing feature',
      resolved({ cause: 'missing-feature', confidence: 0.9 }),
      null,
      'webflow',
      "Quenfold can't do this yet, Claude thinks: ask Quenfold for it.",
      ['Ask Quenfold for it', 'Reopen', 'Close the note'],
    ],
    [
      'missing feature, unsure',
      resolved({ cause: 'missing-feature', confidence: 0.3 }),
      null,
      'webflow',
      "Claude isn't sure Quenfold can't do it: the site may just need setting up differently.",
      ['Ask Quenfold for it', 'Reopen', 'Close the note'],
    ],
    ['declined', resolved({}, 'rejected'), null, 'webflow', 'Claude left the site as it is, and says why above.', ['Close the note', 'Reopen']],
    ['closed', resolved({}, 'closed'), null, 'webflow', null, ['Reopen']],
  ])('%s', (_, note, published, reach, line, buttons) => {
    const stage: Stage = noteStage(note, published, reach);
    expect(statusLine(note, stage, reach, '3 Mar')).toBe(line);
    const platform = reach === 'webflow' ? 'webflow' : 'astro';
    expect(stageButtons(note, stage, platform, 'ready', false).map((b) => b.label)).toEqual(buttons);
  });

  it('emphasises by band and by what was looked at', () => {
    const emphasised = (note: ReviewNote, published: string | null) =>
      stageButtons(note, noteStage(note, published, 'webflow'), 'webflow', 'ready', false)
        .filter((b) => b.emphasis)
        .map((b) => b.label);
    expect(emphasised(resolved(), LATER)).toEqual(['Look at it again']);
    expect(emphasised(lookedFound, LATER)).toEqual(['Verified']);
    expect(emphasised(resolved({ cause: 'runtime', confidence: 0.9 }), null)).toEqual(['Send to Quenfold']);
    expect(emphasised(resolved({ cause: 'runtime', confidence: 0.2 }), null)).toEqual(['Reopen']);
  });

  it.each([
    ['skills', 'Install the skills'],
    ['setup', 'Set up Claude Code'],
  ] as const)('an open note without a ready agent offers %s', (claude, label) => {
    expect(stageButtons(open, 'open', 'webflow', claude, false)[0].label).toBe(label);
  });

  it('says "Looking…" while the card is busy', () => {
    expect(stageButtons(resolved(), 'published', 'webflow', 'ready', true)[0].label).toBe('Looking…');
  });
});

describe('marks and counts', () => {
  const file = (note: ReviewNote | null) => ({ path: 'notes/a/1.json', note });
  it.each<[string, (ReviewNote | null)[], string | null]>([
    ['no notes', [], null],
    ['an open note not sent', [open], 'setup'],
    ['only sent notes', [sent, resolved({}, 'closed')], null],
    ['one waits for review', [open, resolved()], 'on'],
  ])('the tab mark: %s', (_, notes, mark) => {
    expect(iterateMark(notes.map(file))).toBe(mark);
  });

  it.each<[string, ReviewNote | null, string]>([
    ['unreadable', null, 'bad'],
    ['open, sent', sent, 'on'],
    ['open, not sent', open, 'setup'],
    ['published', resolved(), 'ok'],
    ['maker', resolved({ cause: 'runtime', confidence: 0.9 }), 'bad'],
    ['store', resolved({ cause: 'store' }), 'setup'],
    ['closed', resolved({}, 'closed'), 'neutral'],
  ])('the row square: %s', (_, note, square) => {
    expect(rowSquare(file(note), LATER, 'webflow')).toBe(square);
  });

  it('counts the notes to send and those that wait', () => {
    expect(sendAllLabel([open, sent]).label).toBe('Send 1 new note to Claude');
    expect(sendAllLabel([open, readNote()]).label).toBe('Send 2 new notes to Claude');
    expect(sendAllLabel([sent, sent]).label).toBe('Send 2 open notes again');
    expect(emptyDetail('open', 1)).toBe('Nothing waits for Claude. 1 note waits for you, under To review.');
    expect(emptyDetail('open', 2)).toBe('Nothing waits for Claude. 2 notes wait for you, under To review.');
    expect(emptyDetail('open', 0)).toBe('Nothing waits for Claude. Add a note on the site to start.');
  });
});

describe('the thread and the facts', () => {
  const answer = { at: FIXED, by: 'claude', text: 'Fixed the wrap.' };
  it.each<[string, Record<string, unknown>, string[]]>([
    ['the answer alone', { resolution: answer }, ['Claude: Fixed the wrap.']],
    ['a reply repeating the answer', { resolution: answer, replies: [{ ...answer, at: LATER }] }, ['Claude: Fixed the wrap.']],
    ['a reply at the same time', { resolution: answer, replies: [{ ...answer, text: 'Other words.' }] }, ['Claude: Other words.']],
    [
      'an answer and a user reply',
      { resolution: answer, replies: [{ at: LATER, by: 'user', text: 'Thanks.' }] },
      ['Claude: Fixed the wrap.', 'user: Thanks.'],
    ],
  ])('%s', (_, over, lines) => {
    const note = readNote({ status: 'resolved', ...over });
    expect(threadEntries(note, () => null).map((e) => `${e.by}: ${e.text}`)).toEqual(lines.map((l) => l.replace(/^Claude/, 'claude')));
  });

  it('lists the evidence', () => {
    const note = readNote({
      consoleErrors: [{ at: FIXED, kind: 'console', text: 'x' }],
      failedRequests: [0, 1, 2].map((i) => ({
        at: FIXED,
        url: `https://cdn.quenfold.example/${i}.js`,
        status: i === 0 ? 0 : 500,
        error: 'net::ERR_FAILED',
      })),
    });
    expect(factLines(note)).toEqual([
      ['Element', '.price'],
      ['Inside', 'quenfold-product'],
      ['Quenfold', '2.0 · cdn.quenfold.example/v2.js'],
      ['Errors', '1 on the page when it was picked'],
      ['Requests', '3 to Quenfold or Shopify failed: net::ERR_FAILED cdn.quenfold.example/0.js, 500 cdn.quenfold.example/1.js…'],
    ]);
    expect(factLines(readNote({ quenfoldScript: null, quenfold: [] }))).toEqual([
      ['Element', '.price'],
      ['Quenfold', 'not recorded'],
    ]);
  });

  it.each([
    [
      'a version from its address',
      { version: '1.x', scripts: ['https://cdn.quenfold.example/assets/q.js'] },
      '1.x · cdn.quenfold.example/assets/q.js',
    ],
    ['no version in its address', { version: null, scripts: ['https://quenfold.example/loader.js'] }, 'version unknown · quenfold.example/loader.js'],
    ['no script of the maker', { version: null, scripts: [] }, 'not on the page'],
  ])('says of a page with %s what it knows', (_, quenfoldScript, line) => {
    expect(factLines(readNote({ quenfoldScript })).find(([label]) => label === 'Quenfold')?.[1]).toBe(line);
  });
});

describe('long texts on screen', () => {
  it.each([
    ['2,000 characters, whole', 'a'.repeat(2000), 'a'.repeat(2000)],
    ['2,001, cut with "…"', 'a'.repeat(2001), `${'a'.repeat(2000)}…`],
    ['a pair of surrogates at the cut, kept whole', `${'a'.repeat(1999)}😀b`, `${'a'.repeat(1999)}…`],
  ])('%s', (_, text, shown) => {
    expect(shownText(text)).toBe(shown);
  });

  it('cuts the thread and the facts, and leaves the note itself whole', () => {
    const long = 'w'.repeat(5000);
    const note = readNote({
      note: long,
      element: {
        tag: 'div',
        selector: `.${long}`,
        classes: [],
        attributes: {},
        text: '',
        html: '',
        rect: { x: 0, y: 0, width: 1, height: 1 },
        inPopover: false,
      },
      status: 'resolved',
      resolution: { at: FIXED, text: long },
      replies: [{ at: LATER, by: long, text: long }],
    });
    expect(note.note).toHaveLength(5000);
    expect(threadEntries(note, () => null).map((e) => e.text.length)).toEqual([2001, 2001]);
    expect(factLines(note)[0][1]).toHaveLength(2001);
  });
});
