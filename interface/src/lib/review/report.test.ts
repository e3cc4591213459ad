import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { noteJson, readNote } from '$support/review/notes';
import { WorkspaceFs } from '$lib/stores/workspace';
import { close, verify } from './changes';
import { noteText, type NoteFile } from './notes';
import { makerReport } from './maker-report';
import { exportReviewReport } from './report';

// The report is read back as a browser would; jsdom has no type declarations here.
type Jsdom = { JSDOM: new (html: string) => { window: { document: Document } } };
const { JSDOM } = (await import('jsdom' as string)) as Jsdom;

const now = new Date(2026, 2, 5, 9, 7, 30);
const webflow = { lastPublished: '2026-03-04T00:00:00.000Z', reach: 'webflow' as const };
const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 1, 2, 255]);

describe('review report', () => {
  let native: FakeNative;
  const site = { id: 'site-1', name: 'North <script>alert(1)</script>' };
  const folder = () => join(native.workspace, 'North -script-alert(1)--script-');
  const put = (path: string, data: string | Uint8Array) => {
    mkdirSync(join(folder(), path, '..'), { recursive: true });
    writeFileSync(join(folder(), path), data);
  };
  const note = (name: string, over: Record<string, unknown>) => {
    const stem = name.replace('.json', '');
    const json = noteJson({ id: stem, screenshots: { window: `${stem}-window.png`, element: null }, ...over });
    put(`notes/2026-03-02/${name}`, JSON.stringify(json));
    return readNote(json, `notes/2026-03-02/${name}`);
  };
  const page = (html: string) => new JSDOM(html).window.document;
  const groups = (doc: Document) =>
    [...doc.querySelectorAll('h2')].map((h) => {
      const words: string[] = [];
      for (let el = h.nextElementSibling; el?.tagName === 'ARTICLE'; el = el.nextElementSibling) {
        words.push(el.querySelector('.words')!.textContent!);
      }
      return [h.textContent, words];
    });

  beforeEach(() => {
    native = installFakeNative();
  });
  afterEach(() => native.cleanup());

  it('groups notes by where they stand, embeds their pictures and answers the absolute path', async () => {
    const done = { at: '2026-03-03T08:00:00.000Z', text: 'Wrapped the price.' };
    const verified = verify(note('a.json', { note: 'Verified one', status: 'resolved', resolution: done }), now);
    put('notes/2026-03-02/a.json', noteText(verified));
    put('notes/2026-03-02/a-window.png', PNG);
    const closed = close(note('b.json', { note: 'Closed one' }), now);
    put('notes/2026-03-02/b.json', noteText(closed));
    note('c.json', { note: 'Fixed one', status: 'resolved', resolution: done, replies: [{ at: done.at, text: done.text }] });
    note('d.json', { note: 'Open <script>x</script>', screenshots: { window: 'd-window.png', element: 'd-element.png' } });
    note('e.json', { note: 'Store one', status: 'rejected', resolution: { ...done, cause: 'store' } });
    note('f.json', { note: 'Bug one', status: 'rejected', resolution: { ...done, cause: 'runtime', confidence: 0.9 } });
    note('g.json', { note: 'Declined one', status: 'rejected', resolution: { ...done, text: 'Works as it should.' } });
    put('notes/2026-03-02/d-window.png', PNG);
    put('notes/2026-03-02/h.json', '{broken');

    const path = await exportReviewReport(new WorkspaceFs(), site, webflow, undefined, now);
    expect(path).toBe(join(folder(), 'reports/review-2026-03-05-0907.html'));
    const html = readFileSync(path, 'utf8');
    expect(html).not.toContain('<script>');
    const doc = page(html);
    expect(doc.title).toBe(`${site.name} · Review · 5 Mar 2026`);
    expect(doc.querySelector('h1')!.textContent).toBe(site.name);
    expect(groups(doc)).toEqual([
      ['Fixed and verified', ['Verified one']],
      ['Fixed, to check', ['Fixed one']],
      ['Open', ['Open <script>x</script>']],
      ['In the Shopify admin', ['Store one']],
      ['For Quenfold', ['Bug one']],
      ['Left as it is', ['Closed one', 'Declined one']],
    ]);
    expect(doc.querySelector('.summary')!.textContent).toBe(
      '1 fixed and verified1 fixed, to check1 open1 in the Shopify admin1 for Quenfold2 left as it is',
    );
    const article = (words: string) => [...doc.querySelectorAll('article')].find((a) => a.querySelector('.words')!.textContent === words)!;
    const dataUrl = `data:image/png;base64,${Buffer.from(PNG).toString('base64')}`;
    expect([...article('Verified one').querySelectorAll('img')].map((i) => i.src)).toEqual([dataUrl]);
    // The element shot is missing: its picture is left out, the window one isn't taken in its place.
    expect(article('Open <script>x</script>').querySelector('.pictures')).toBeNull();
    expect(article('Fixed one').querySelector('.answer')).toBeNull();
    expect(article('Fixed one').querySelector('.thread')!.textContent).toBe('ClaudeWrapped the price.');
    expect(article('Verified one').querySelector('.answer')!.textContent).toBe('ClaudeWrapped the price.');
    expect(article('Verified one').querySelector('.thread')).toBeNull();
    expect(article('Bug one').querySelector('.cause')!.textContent).toBe("Cause found in Quenfold's script, 90% sure.");
    expect(article('Store one').querySelector('.cause')).toBeNull();
    expect(article('Closed one').querySelector('header')!.textContent).toBe('Design/shop · Tablet · 2 Mar 2026');
    expect(article('Closed one').querySelector('.tag')!.className).toBe('tag green');
    expect(doc.querySelector('footer')!.textContent).toBe('Made with Quenfold Studio.');
  });

  it('says "No notes yet." with no group heading when no note is readable, and a time that isn\'t one shows as nothing', async () => {
    put('notes/2026-03-02/h.json', '{broken');
    const doc = page(readFileSync(await exportReviewReport(new WorkspaceFs(), site, webflow, undefined, now), 'utf8'));
    expect(doc.querySelector('.summary')!.textContent).toBe('No notes yet.');
    expect(doc.querySelectorAll('h2, article')).toHaveLength(0);

    const undated: NoteFile = { path: 'notes/2026-03-02/u.json', note: readNote({ createdAt: 'whenever' }) };
    const html = readFileSync(await exportReviewReport(new WorkspaceFs(), site, webflow, [undated], now), 'utf8');
    expect(page(html).querySelector('article header')!.textContent).toBe('Design/shop · Tablet');
    expect(html).not.toContain('NaN');
  });

  it('never reads a picture whose name breaks the rule', async () => {
    put('secret.png', PNG);
    const sly = readNote();
    sly.screenshots = { window: '../../secret.png', element: null, after: '/etc/passwd.png' };
    const path = await exportReviewReport(new WorkspaceFs(), site, webflow, [{ path: 'notes/2026-03-02/s.json', note: sly }], now);
    expect(readFileSync(path, 'utf8')).not.toContain('data:image');
    expect(native.bridge.calls.filter((c) => c.cmd === 'plugin:fs|read_file')).toEqual([]);
  });

  it('replaces an export of the same minute', async () => {
    const ws = new WorkspaceFs();
    await exportReviewReport(ws, site, webflow, [], now);
    note('a.json', { note: 'Later' });
    await exportReviewReport(ws, site, webflow, undefined, new Date(2026, 2, 5, 9, 7, 59));
    expect(readdirSync(join(folder(), 'reports'))).toEqual(['review-2026-03-05-0907.html']);
    expect(readFileSync(join(folder(), 'reports/review-2026-03-05-0907.html'), 'utf8')).toContain('Later');
  });
});

describe('maker report', () => {
  it('asks for a missing feature with the evidence, console errors cut to 300', () => {
    const note = readNote({
      publishedAt: null,
      resolution: { at: 't', text: 'Needs bundles.', cause: 'feature', confidence: 0.7 },
      failedRequests: [
        { at: 't', url: 'https://shop.example/api', status: 0, error: 'net::ERR_FAILED' },
        { at: 't', url: 'https://cdn.quenfold.example/x', status: 503, error: '' },
      ],
      consoleErrors: [{ at: 't', kind: 'exception', text: 'x'.repeat(301) }],
    });
    expect(makerReport(note, '2.1.5')).toBe(
      [
        'Feature request from Quenfold Studio 2.1.5',
        '',
        'The price wraps.',
        '',
        'Page: https://north.example/shop/',
        'Element: .price (inside quenfold-product)',
        'Seen on: Tablet, 768×1024',
        'Site published: unknown',
        'Quenfold on the page: 2.0 (https://cdn.quenfold.example/v2.js)',
        '',
        'Failed requests:',
        '- net::ERR_FAILED https://shop.example/api',
        '- 503 https://cdn.quenfold.example/x',
        '',
        'Console errors:',
        `- ${'x'.repeat(300)}`,
        '',
        "Claude's diagnosis: Needs bundles.",
        "Claude thinks the cause is something Quenfold can't do yet, 70% sure.",
      ].join('\n'),
    );
  });

  it('has no empty lines for evidence it lacks', () => {
    const note = readNote({
      element: { kind: 'page', tag: 'page' },
      quenfold: [],
      quenfoldScript: null,
      resolution: { at: 't', text: '', cause: 'runtime' },
    });
    expect(makerReport(note, '')).toBe(
      [
        'Feedback from Quenfold Studio',
        '',
        'The price wraps.',
        '',
        'Page: https://north.example/shop/',
        'Element: The whole page',
        'Seen on: Tablet, 768×1024',
        'Site published: 2026-03-01T09:00:00.000Z',
        'Quenfold on the page: not found',
        "Claude thinks the cause is Quenfold's script.",
      ].join('\n'),
    );
  });
});
