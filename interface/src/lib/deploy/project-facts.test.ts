// The project facts on small fixtures: each option as the configuration
// spells it, the content the site follows, its labels, and the Worker name.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { WorkspaceFs } from '$lib/stores/workspace';
import { contentLabels, labelList, typeWords } from './content-labels';
import { modeOf, readProjectFacts, receiverSetUp, siteContent, webhookOption, workerName } from './project-facts';

describe('the build mode and the webhook option', () => {
  it.each<[string, string | null, ReturnType<typeof modeOf>, boolean | null]>([
    ['no astro.config.mjs', null, null, null],
    ['the cache option with a brace', 'quenfold({ cache : {\n maxAge: 60 } })', 'on-demand', false],
    ['a cache flag without a brace', 'quenfold({ cache: true })', 'static', false],
    ['the webhook option', 'quenfold({ webhook: true })', 'static', true],
    ['the webhook option with settings', 'quenfold({ webhook:{ debounce: 30 } })', 'static', true],
    ['a commented-out webhook option', 'quenfold({\n  // webhook: true,\n})', 'static', false],
    ['a webhook option in a block comment', '/* webhook: true */ quenfold()', 'static', false],
    ['the webhook option turned off', 'quenfold({ webhook: false })', 'static', false],
  ])('%s', (_, config, mode, webhook) => {
    expect(modeOf(config)).toBe(mode);
    expect(webhookOption(config)).toBe(webhook);
  });
});

describe('the update receiver', () => {
  const astro = 'quenfold({ webhook: true })';
  const worker = 'export { QuenfoldWebhookDebouncer } from "@quenfold/astro/cloudflare";';
  const wrangler = JSON.stringify({
    main: './src/worker.ts',
    durable_objects: { bindings: [{ name: 'QUENFOLD_WEBHOOK_DEBOUNCER', class_name: 'QuenfoldWebhookDebouncer' }] },
    migrations: [{ tag: 'quenfold-v1', new_sqlite_classes: ['QuenfoldWebhookDebouncer'] }],
  });
  const toml = [
    'main = "src/worker.mjs"',
    '[[durable_objects.bindings]]',
    'name = "QUENFOLD_WEBHOOK_DEBOUNCER"',
    'class_name = "QuenfoldWebhookDebouncer"',
    '[[migrations]]',
    'new_sqlite_classes = ["QuenfoldWebhookDebouncer"]',
  ].join('\n');
  it.each<[string, string | null, string | null, string | null, boolean | null]>([
    ['all in place', astro, worker, wrangler, true],
    ['all in place, in TOML', astro, worker, toml, true],
    ['no astro.config.mjs', null, worker, wrangler, null],
    ['debounce false', 'quenfold({ webhook: { debounce: false } })', worker, wrangler, false],
    ['debounce 0', 'quenfold({ webhook: { debounce: 0 } })', worker, wrangler, false],
    ['a commented-out debounce false', 'quenfold({ webhook: {\n // debounce: false\n} })', worker, wrangler, true],
    ['no worker', astro, null, wrangler, false],
    ['a worker without the class', astro, 'export default {}', wrangler, false],
    ['no Wrangler configuration', astro, worker, null, false],
    ['main is not the worker', astro, worker, wrangler.replace('./src/worker.ts', './dist/_worker.js/index.js'), false],
    ['no migration', astro, worker, wrangler.replace('new_sqlite_classes', 'new_classes'), false],
    ['another class bound', astro, worker, wrangler.replace('"class_name":"QuenfoldWebhookDebouncer"', '"class_name":"Other"'), false],
  ])('%s', (_, config, src, wranglerText, expected) => {
    expect(receiverSetUp(config, src, wranglerText)).toBe(expected);
  });
});

describe('the Worker name', () => {
  it.each<[string, string, string, string | null]>([
    [
      'JSONC with a binding first',
      'wrangler.jsonc',
      '{\n  // the site\n  "kv_namespaces": [{ "binding": "X", "name": "cache" }],\n  "name": "dune-shop",\n}',
      'dune-shop',
    ],
    ['JSON with only a binding name', 'wrangler.json', '{ "d1_databases": [{ "name": "db" }] }', null],
    ['a name inside a string', 'wrangler.json', '{ "note": "\\"name\\": \\"x\\"", "name": "real" }', 'real'],
    ['TOML', 'wrangler.toml', "# site\nname = 'dune_2'\nmain = 'x'", 'dune_2'],
    ['TOML with the name only in a table', 'wrangler.toml', '[[kv_namespaces]]\nname = "cache"', null],
    ['a name Wrangler refuses', 'wrangler.json', '{ "name": "-dune" }', null],
    ['a name with a space', 'wrangler.toml', 'name = "dune shop"', null],
  ])('%s', (_, file, text, expected) => {
    expect(workerName(file, text)).toBe(expected);
  });
});

describe('the content the site follows', () => {
  it.each<[string, string, ReturnType<typeof siteContent>]>([
    [
      'nothing but products',
      'defineCollection({ loader: quenfoldProducts({ siteId }) })',
      { articles: false, blogs: false, pages: false, metaobjects: [], unresolved: 0 },
    ],
    [
      'the live forms, one with a type argument',
      'quenfoldLiveArticles<Article>({ siteId }); quenfoldLivePages ( {} )',
      { articles: true, blogs: false, pages: true, metaobjects: [], unresolved: 0 },
    ],
    [
      'comment marks inside a string',
      'const a = "// not a comment"; quenfoldBlogs({ note: \'/* nor this\' }); // quenfoldPages()',
      { articles: false, blogs: true, pages: false, metaobjects: [], unresolved: 0 },
    ],
    [
      'a call in a comment',
      '/* quenfoldArticles() */ import { quenfoldBlogs } from "x";',
      { articles: false, blogs: false, pages: false, metaobjects: [], unresolved: 0 },
    ],
    [
      'metaobjects literal and unresolved',
      "quenfoldMetaobjects({ type: 'faq_items', fields: fn(1) }); quenfoldLiveMetaobjects({ type: `lookbook` });\n" +
        'quenfoldMetaobjects({ type: kind }); quenfoldMetaobjects({ "type": "faq_items" }); quenfoldMetaobjects({ type: `x${y}` })',
      { articles: false, blogs: false, pages: false, metaobjects: ['faq_items', 'lookbook'], unresolved: 2 },
    ],
    [
      'a parenthesis inside a string of the arguments',
      'quenfoldMetaobjects({ label: ")", type: "team_member" })',
      { articles: false, blogs: false, pages: false, metaobjects: ['team_member'], unresolved: 0 },
    ],
  ])('%s', (_, source, expected) => {
    expect(siteContent(source)).toEqual(expected);
  });

  it.each<[string, string]>([
    ['faq_items', 'FAQ items'],
    ['teamMember', 'team member'],
    ['SEO-page.url/id', 'SEO page URL ID'],
    ['  hero  banner ', 'hero banner'],
  ])('names the type %s "%s"', (type, words) => {
    expect(typeWords(type)).toBe(words);
  });

  it('lists labels in order, joined as a sentence', () => {
    expect(labelList(contentLabels({ articles: false, blogs: false, pages: false, metaobjects: [] }))).toBe('products and collections');
    expect(labelList(contentLabels({ articles: true, blogs: false, pages: true, metaobjects: ['faq_items'] }))).toBe(
      'products, collections, articles, pages and FAQ items',
    );
    expect(labelList(['products'])).toBe('products');
  });
});

describe('reading a project folder', () => {
  let native: FakeNative;
  const put = (file: string, text = '') => {
    const path = join(native.workspace, 'Dune', 'astro', file);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
  };
  beforeEach(() => {
    native = installFakeNative();
  });
  afterEach(() => native.cleanup());

  it('reads nothing from a folder without a project', async () => {
    const facts = await readProjectFacts(new WorkspaceFs(), 'Dune', async () => false);
    expect(facts).toMatchObject({
      project: false,
      mode: null,
      wranglerConfig: null,
      workerName: null,
      email: false,
      webhook: null,
      setup: null,
      manager: 'npm',
    });
  });

  it('reads each fact from its file', async () => {
    put('astro.config.mjs', 'quenfold({ cache: { }, webhook: true })');
    put('wrangler.toml', 'name = "toml-name"');
    put('wrangler.jsonc', '{ "name": "dune" }');
    put('src/pages/api/.keep');
    put('src/content.config.ts', 'quenfoldArticles()');
    put('src/live.config.ts', "quenfoldLiveMetaobjects({ type: 'faq' })");
    put('pnpm-lock.yaml');
    const facts = await readProjectFacts(new WorkspaceFs(), 'Dune', async () => false);
    expect(facts).toEqual({
      project: true,
      mode: 'on-demand',
      wranglerConfig: 'wrangler.jsonc',
      workerName: 'dune',
      email: false,
      webhook: true,
      setup: false,
      content: { articles: true, blogs: false, pages: false, metaobjects: ['faq'], unresolved: 0 },
      manager: 'pnpm',
    });
  });

  it.each<[string, [string, string][], boolean]>([
    ['an API route', [['src/pages/api/contact.ts', '']], true],
    ['only a hidden entry', [['src/pages/api/.DS_Store', '']], false],
    ['a send_email binding', [['wrangler.json', '{ "send_email": [{ "name": "MAIL" }] }']], true],
  ])('sends email with %s', async (_, files, email) => {
    for (const [file, text] of files) put(file, text);
    expect((await readProjectFacts(new WorkspaceFs(), 'Dune', async () => true)).email).toBe(email);
  });
});
