// The notes overlay in Debian's Chromium, run by the review core on real
// local pages; the test stands in for Studio's answers.
import overlay from 'virtual:quenfold-overlay';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { reviewBrowser as browserWith, type ReviewEvent } from '$lib/native/review';
import { studioCall, type NotesPush, type NoteSummary, type PageMessage } from '$lib/review/overlay-protocol';
import { installFakeBridge, type FakeBridge } from '../support/fake-bridge';
import {
  clickOverlay,
  clickPage,
  onOverlayNode,
  overlayText,
  startReviewCore,
  until,
  writeNoteByHand,
  type ReviewCore,
} from '../support/review-core';
import { startReviewPages, type ReviewPages } from '../support/review-pages';
import { pngPixels } from '../support/png';

const reviewBrowser = browserWith(overlay);

let core: ReviewCore;
let pages: ReviewPages;
let bridge: FakeBridge;
let messages: PageMessage[];
let captures: { message: PageMessage; png: Uint8Array }[];
/** How Studio answers "save": the value, or a failure text. */
let saveAnswer: { ok: boolean; value: unknown };
/** What Studio pushes into the page before it answers "send", as it does once the notes are marked sent. */
let pushOnSend: NotesPush | null;

beforeAll(async () => {
  [core, pages] = await Promise.all([startReviewCore(), startReviewPages()]);
});
afterAll(async () => {
  await core?.close();
  await pages?.close();
});
beforeEach(() => {
  bridge = installFakeBridge(core.handlers);
  messages = [];
  captures = [];
  saveAnswer = { ok: true, value: { id: 'saved' } };
  pushOnSend = null;
});
afterEach(async () => {
  await reviewBrowser.stop();
  bridge.uninstall();
});

const inOverlay = (expression: string) => reviewBrowser.eval(expression, core.overlayContext());

async function onEvent(event: ReviewEvent): Promise<void> {
  if (event.method !== 'Runtime.bindingCalled') return;
  const message = JSON.parse(String(event.params?.payload)) as PageMessage;
  messages.push(message);
  if (!('id' in message)) return;
  const context = event.params?.executionContextId as number;
  const answer = (ok: boolean, value: unknown) => reviewBrowser.eval(studioCall('answer', message.id, ok, value), context).catch(() => {});
  if (message.kind === 'capture') {
    captures.push({ message, png: await reviewBrowser.screenshot() });
    await answer(true, `capture-${captures.length}`);
  } else if (message.kind === 'save') await answer(saveAnswer.ok, saveAnswer.value);
  else if (message.kind === 'send') {
    if (pushOnSend) await reviewBrowser.eval(studioCall('notes', pushOnSend), context);
    await answer(true, true);
  } else await answer(true, null);
}

const readies = () => messages.filter((m) => m.kind === 'ready');
const saves = () => messages.filter((m): m is Extract<PageMessage, { kind: 'save' }> => m.kind === 'save');

async function open(page: string): Promise<void> {
  await reviewBrowser.start('site1', pages.at(page), onEvent);
  await until(() => readies().length > 0, 'the first "ready"');
}

/** The middle of a page element, in window coordinates. */
async function middleOf(selector: string): Promise<{ x: number; y: number }> {
  const box = await core.page().locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} has no box`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** Writes a note about what `pick` picks; gives the save question. */
async function writeNote(pick: () => Promise<void>, words = 'Something is off'): Promise<Extract<PageMessage, { kind: 'save' }>> {
  const before = saves().length;
  await writeNoteByHand(core, pick, words);
  return until(() => saves()[before], 'the save question');
}

const clickAt = (selector: string) => clickPage(core, selector);

describe('the overlay in a page', () => {
  it('stays out of the page world, and no click reaches the site while picking', async () => {
    await open('shop.html');
    const seen = await core.page().evaluate(() => [typeof (window as never)['__studio'], typeof (window as never)['__quenfoldStudio']]);
    expect(seen).toEqual(['undefined', 'undefined']);
    expect(await inOverlay('typeof window.__studio')).toBe('object');
    const saved = await writeNote(clickAt('.price'));
    expect(await core.page().evaluate(() => (window as unknown as { clicks: number }).clicks)).toBe(0);
    expect(saved).toMatchObject({ note: 'Something is off', type: 'design', severity: 'medium', capture: 'capture-1' });
    expect(await overlayText(core.cdp(), '.toast')).toContain('Note saved in Studio');
    // Picking is over: the site's clicks work again.
    await clickAt('#big')();
    expect(await core.page().evaluate(() => (window as unknown as { clicks: number }).clicks)).toBe(1);
  });

  it('saves selectors that match exactly the picked element', async () => {
    await open('shop.html');
    const table: { pick: string; index?: number; selector: string }[] = [
      { pick: '#twin', index: 1, selector: 'p.lead:nth-of-type(2)' },
      { pick: '[data-card]', index: 1, selector: 'div:nth-of-type(2)' },
      { pick: '[data-id]', selector: 'button[data-id="add-to-cart"].button' },
      { pick: 'li', index: 1, selector: 'li:nth-of-type(2)' },
      { pick: '.price', selector: 'span.price' },
    ];
    for (const { pick, index = 0, selector } of table) {
      const target = core.page().locator(pick).nth(index);
      const box = (await target.boundingBox())!;
      const saved = await writeNote(() => core.page().mouse.click(box.x + box.width / 2, box.y + box.height / 2));
      expect(saved.element.selector, pick).toBe(selector);
      const matches = await core.page().evaluate(
        ([s, p, i]) => {
          const found = document.querySelectorAll(s);
          return found.length === 1 && found[0] === document.querySelectorAll(p)[i];
        },
        [saved.element.selector, pick, index] as const,
      );
      expect(matches, pick).toBe(true);
    }
    const inProduct = saves().at(-1)!;
    expect(inProduct.quenfold[0]).toMatchObject({ tag: 'quenfold-product', attributes: { handle: 'mug' }, classes: ['product'] });
    expect(inProduct.element).toMatchObject({ tag: 'span', text: '€10', classes: ['price'], inPopover: false });
  });

  it('takes a short drag as a click and a long one as an area', async () => {
    await open('shop.html');
    const big = (await core.page().locator('#big').boundingBox())!;
    const drag = async (width: number, height: number) => {
      const mouse = core.page().mouse;
      await mouse.move(big.x + 50, big.y + 50);
      await mouse.down();
      await mouse.move(big.x + 50 + width, big.y + 50 + height, { steps: 4 });
      await mouse.up();
    };
    const narrow = await writeNote(() => drag(8, 20));
    expect(narrow.element).toMatchObject({ tag: 'div', selector: '#big' });
    expect(narrow.element.kind).toBeUndefined();
    const area = await writeNote(() => drag(40, 40));
    expect(area.element).toMatchObject({ kind: 'area', tag: 'area', selector: '', inside: ['#big'], text: 'A large block' });
    expect(area.element.rect).toEqual({ x: Math.round(big.x + 50), y: Math.round(big.y + 50), width: 40, height: 40 });
    expect(captures.at(-1)!.message).toMatchObject({ rect: { width: 40, height: 40 }, viewport: { width: 1440 } });
  });

  it('starts only in the top frame, and once per page', async () => {
    await open('frame.html');
    await core.page().frameLocator('#inner').locator('h1').waitFor();
    expect(
      await core.page().evaluate(() => (document.getElementById('inner') as HTMLIFrameElement).contentDocument!.querySelector('studio-notes')),
    ).toBeNull();
    expect(await core.page().evaluate(() => document.querySelectorAll('studio-notes').length)).toBe(1);
    await inOverlay(overlay);
    await new Promise((r) => setTimeout(r, 200));
    expect(readies()).toHaveLength(1);
    expect(await core.page().evaluate(() => document.querySelectorAll('studio-notes').length)).toBe(1);
  });

  it('reads the storefront script of the maker without its query', async () => {
    await open('shop.html');
    const saved = await writeNote(async () => {
      await clickOverlay(core.page(), core.cdp(), '.bar .whole');
    });
    expect(saved.element).toMatchObject({ kind: 'page', tag: 'page' });
    expect(saved.quenfoldScript).toEqual({ version: '2.0', scripts: [`http://cdn.quenfold.localhost:${pages.port}/assets/v2/quenfold.js`] });
    expect(saved.url).toBe(pages.at('shop.html'));
    expect(saved.title).toBe('The shop');
  });

  it('steps aside for the capture: the bar is not in the screenshot', async () => {
    await open('shop.html');
    const { x, y } = await middleOf('#big');
    await writeNote(() => core.page().mouse.click(x, y));
    // The bar's frame, in the window's coordinates.
    const bar = await onOverlayNode<{ x: number; y: number; width: number; height: number }>(
      core.cdp(),
      '.s-bar',
      'function () { const r = this.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; }',
    );
    expect(bar!.height).toBeGreaterThan(0);
    const shot = pngPixels(captures[0].png);
    const dark = (px: number, py: number) => {
      const [r, g, b] = shot.at(Math.round(px), Math.round(py));
      return r < 60 && g < 60 && b < 60;
    };
    // The bar is ink on a white page: none of its middle row is dark in the capture.
    const row = Math.round(bar!.y + bar!.height / 2);
    const darkPixels = Array.from({ length: Math.floor(bar!.width) }, (_, i) => dark(bar!.x + i, row)).filter(Boolean);
    expect(darkPixels).toHaveLength(0);
    // The live page still shows the bar where it was.
    const live = pngPixels(await reviewBrowser.screenshot());
    const liveDark = Array.from({ length: 20 }, (_, i) => live.at(Math.round(bar!.x + 4 + i), row)).filter(([r, g, b]) => r < 60 && g < 60 && b < 60);
    expect(liveDark.length).toBeGreaterThan(0);
  });

  it("keeps the site's modal dialog open while a note is written inside it", async () => {
    await open('dialog.html');
    const saved = await writeNote(clickAt('.cart-line'), 'The cart line is cut');
    expect(saved).toMatchObject({ note: 'The cart line is cut', element: { tag: 'p', inPopover: true, text: 'One mug' } });
    expect(await core.page().evaluate(() => (document.getElementById('cart') as HTMLDialogElement).open)).toBe(true);
    // The overlay went back to the root element once the pick was over.
    expect(await core.page().evaluate(() => document.querySelector('studio-notes')!.parentElement === document.documentElement)).toBe(true);
  });

  it('shows a failed save in the form and keeps the words', async () => {
    await open('shop.html');
    saveAnswer = { ok: false, value: 'The review has ended.' };
    await writeNote(clickAt('.price'), 'Keep these words');
    await until(() => overlayText(core.cdp(), '.form .error').then((t) => t?.includes('ended') && t), 'the error line');
    expect(await overlayText(core.cdp(), '.form .error')).toBe("Couldn't save the note: The review has ended.");
    expect(await onOverlayNode(core.cdp(), '.form textarea', 'function () { return this.value; }')).toBe('Keep these words');
  });
});

function summary(over: Partial<NoteSummary>): NoteSummary {
  return {
    id: 'n1',
    note: 'The price wraps',
    type: 'design',
    severity: 'medium',
    status: 'resolved',
    stage: 'published',
    label: 'Fixed · published',
    selector: 'span.price',
    tag: 'span',
    text: '€10',
    quenfold: 'quenfold-product',
    answer: 'Made the box wider.',
    replies: [],
    device: 'desktop',
    kind: 'element',
    rect: { x: 0, y: 0, width: 0, height: 0 },
    sentAt: null,
    ...over,
  };
}

describe('notes pushed into the page', () => {
  it('holds notes back while a reply is typed and shows them once the focus leaves', async () => {
    await open('shop.html');
    await inOverlay(studioCall('notes', { page: [summary({})], nav: [{ id: 'n1', page: '/shop.html', device: 'desktop', unsent: false }] }));
    const found = await inOverlay(studioCall('focus', 'n1'));
    expect(found).toEqual({ found: true });
    expect(await overlayText(core.cdp(), '.card')).toContain('Made the box wider.');
    await clickOverlay(core.page(), core.cdp(), '.card textarea');
    await core.page().keyboard.type('Still too narrow');
    await inOverlay(studioCall('notes', { page: [summary({}), summary({ id: 'n2', note: 'A second note', selector: 'span.price' })] }));
    expect(await overlayText(core.cdp(), '.card')).not.toContain('A second note');
    expect(await onOverlayNode(core.cdp(), '.card textarea', 'function () { return this.value; }')).toBe('Still too narrow');
    // The focus leaves the card: the notes go in, the typed words stay.
    await core.page().mouse.click(5, 5);
    await until(() => overlayText(core.cdp(), '.bar').then((t) => t?.includes('Notes2')), 'the new count');
    expect(await onOverlayNode(core.cdp(), '.card textarea', 'function () { return this.value; }')).toBe('Still too narrow');
    expect(await onOverlayNode(core.cdp(), '.pin', 'function () { return this.dataset.text; }')).toBe('2');
  });

  it('applies the notes held back once a note with words in its box is sent', async () => {
    await open('shop.html');
    const unsent = summary({ status: 'open', stage: 'open', label: 'Open', answer: '' });
    await inOverlay(studioCall('notes', { page: [unsent], nav: [{ id: 'n1', page: '/shop.html', device: 'desktop', unsent: true }] }));
    await inOverlay(studioCall('focus', 'n1'));
    expect(await overlayText(core.cdp(), '.card')).toContain("Claude hasn't seen it yet.");
    await clickOverlay(core.page(), core.cdp(), '.card textarea');
    await core.page().keyboard.type('Please look at the border too');
    pushOnSend = {
      page: [{ ...unsent, sentAt: '2026-03-02T10:30:00.000Z' }],
      nav: [{ id: 'n1', page: '/shop.html', device: 'desktop', unsent: false }],
    };
    await clickOverlay(core.page(), core.cdp(), '.card .answer .buttons button:last-child');
    await until(() => overlayText(core.cdp(), '.card').then((t) => t?.includes('With Claude since')), 'the sent note');
    const card = await overlayText(core.cdp(), '.card');
    expect(card).not.toContain("Claude hasn't seen it yet.");
    expect(card).not.toContain('Send to Claude');
    expect(await onOverlayNode(core.cdp(), '.card textarea', 'function () { return this.value; }')).toBe('Please look at the border too');
  });

  it('replies with Ctrl+Enter in an answer box', async () => {
    await open('shop.html');
    await inOverlay(studioCall('notes', { page: [summary({})] }));
    await inOverlay(studioCall('focus', 'n1'));
    await clickOverlay(core.page(), core.cdp(), '.card textarea');
    await core.page().keyboard.type('Still too narrow');
    await core.page().keyboard.press('Control+Enter');
    const act = await until(() => messages.find((m) => m.kind === 'act'), 'the reply');
    expect(act).toMatchObject({ note: 'n1', act: 'reply', text: 'Still too narrow' });
    await until(() => overlayText(core.cdp(), '.toast').then((t) => t === 'Answer sent'), 'the toast');
  });

  it('shows outside text as text', async () => {
    await open('shop.html');
    const words = '<img src=x onerror="window.hacked=1">';
    await inOverlay(studioCall('notes', { page: [summary({ note: words, answer: words })] }));
    await inOverlay(studioCall('focus', 'n1'));
    expect(await overlayText(core.cdp(), '.card')).toContain(words);
    expect(await onOverlayNode(core.cdp(), '.card', 'function () { return this.querySelectorAll("img").length; }')).toBe(0);
    await inOverlay(studioCall('say', words));
    expect(await overlayText(core.cdp(), '.toast')).toBe(words);
  });
});

describe('a hostile site', { timeout: 60_000 }, () => {
  const SECRETS = ['Kestrel', 'heron', 'Pelican', 'Osprey', 'seen it', 'Quenfold Studio', 'Add a note'];
  const site = {
    learned: () => core.page().evaluate(() => (window as unknown as { learned: string[] }).learned),
    forget: () => core.page().evaluate(() => void ((window as unknown as { learned: string[] }).learned = [])),
    hunt: () => core.page().evaluate((words) => (window as unknown as { hunt(w: string[]): string[] }).hunt(words), SECRETS),
    selectAll: () => core.page().evaluate(() => (window as unknown as { selectAll(): string }).selectAll()),
    forge: (what: 'pick' | 'click' | 'escape' | 'save') =>
      core.page().evaluate((w) => (window as unknown as { forge(w: string): void }).forge(w), what),
  };
  const formOpen = () => onOverlayNode(core.cdp(), '.form-layer', 'function () { return this.matches(":popover-open"); }');
  const formWords = () => onOverlayNode<string>(core.cdp(), '.form textarea', 'function () { return this.value; }');

  /** The note form opened by the person's keys and click; what the site saw until then is forgotten. */
  async function openForm(): Promise<void> {
    await core.page().keyboard.press('Alt+Shift+KeyF');
    await clickPage(core, '.price')();
    await until(formOpen, 'the note form');
    await site.forget();
  }

  const cases: { name: string; act(): Promise<void>; captures: number }[] = [
    {
      name: "hears the pick shortcut's keys, also when the modifiers are let go first",
      captures: 0,
      act: async () => {
        const keyboard = core.page().keyboard;
        await keyboard.press('Alt+Shift+KeyF');
        await keyboard.press('Escape');
        for (const key of ['Alt', 'Shift', 'KeyF']) await keyboard.down(key);
        for (const key of ['Alt', 'Shift', 'KeyF']) await keyboard.up(key);
        await keyboard.press('Escape');
        // The modifiers alone say nothing; the letter and the Escape that ends picking are the overlay's.
        expect((await site.learned()).filter((k) => !/^key(down|up):(Alt|Shift)$/.test(k))).toEqual([]);
        await site.forget();
      },
    },
    {
      name: 'listens to typing, composition and the clipboard while a note is written',
      captures: 1,
      act: async () => {
        await openForm();
        const keyboard = core.page().keyboard;
        await keyboard.type('Osprey ');
        await core.cdp().send('Input.imeSetComposition', { text: 'ka', selectionStart: 2, selectionEnd: 2 });
        await core.cdp().send('Input.insertText', { text: 'か' });
        await keyboard.press('Control+a');
        await keyboard.press('Control+c');
        await keyboard.press('Control+x');
        await keyboard.press('Control+v');
        await keyboard.press('Control+v');
        expect(await formWords()).toContain('Osprey');
      },
    },
    {
      name: "reads a card's note, answer and draft with find() and selections",
      captures: 0,
      act: async () => {
        const push = {
          page: [summary({ status: 'open', stage: 'open', label: 'Open', note: 'Kestrel on the price', answer: 'Made the heron wider.' })],
        };
        await inOverlay(studioCall('notes', push));
        await inOverlay(studioCall('focus', 'n1'));
        await clickOverlay(core.page(), core.cdp(), '.card textarea');
        await core.page().keyboard.type('Pelican draft');
        expect(await overlayText(core.cdp(), '.card')).toContain('Kestrel on the price');
      },
    },
    {
      name: 'reads the selection after select-all in the note box',
      captures: 1,
      act: async () => {
        await openForm();
        await core.page().keyboard.type('Osprey nest');
        await core.page().keyboard.press('Control+a');
        expect(await core.page().evaluate(() => String(getSelection()))).toBe('');
      },
    },
    {
      name: 'forges the shortcut and clicks',
      captures: 1,
      act: async () => {
        // The overlay handles events as they are dispatched: had it taken these, it would be picking now.
        await site.forge('pick');
        await site.forge('click');
        expect(await overlayText(core.cdp(), '.bar .main')).toContain('Add a note');
        // A capture the forged ones asked for would come before the person's.
        await openForm();
        expect(captures[0].message).toMatchObject({ rect: { width: (await core.page().locator('.price').boundingBox())!.width } });
      },
    },
    {
      name: 'forges Escape and Ctrl+Enter at the half-written note',
      captures: 1,
      act: async () => {
        await openForm();
        await core.page().keyboard.type('Osprey half');
        // A save is asked while the key is dispatched: it would be in before the forging call returns.
        await site.forge('escape');
        await site.forge('save');
        await site.forge('click');
        expect(await formOpen()).toBe(true);
        expect(await formWords()).toBe('Osprey half');
      },
    },
  ];

  it.each(cases)('$name: the site learns nothing, nothing is saved or captured', async ({ act, captures: captured }) => {
    await open('hostile.html');
    await act();
    expect(await site.learned()).toEqual([]);
    expect(await site.hunt()).toEqual([]);
    const everything = await site.selectAll();
    for (const secret of SECRETS) expect(everything).not.toContain(secret);
    expect(saves()).toEqual([]);
    expect(captures).toHaveLength(captured);
  });

  it("keeps its looks under the site's style-src", async () => {
    await open('hostile.html');
    const ink = await onOverlayNode(core.cdp(), '.bar', 'function () { return getComputedStyle(this).backgroundColor; }');
    expect(ink).toBe('rgb(23, 23, 23)');
  });
});
