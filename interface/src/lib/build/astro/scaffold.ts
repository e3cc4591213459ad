// The files of a new Astro project: Studio's starter for Cloudflare Workers
// and the maker's Astro package, static or on demand.
import { DEFAULT_DEV_URL } from '$lib/agent/facts';
import { IGNORE_LIST } from '$lib/build/history/ignore-list';

export type Hosting = 'cloudflare-ssg' | 'cloudflare-isr';

export const HOSTING_CHOICES: readonly { value: Hosting; label: string; hint: string }[] = [
  {
    value: 'cloudflare-ssg',
    label: 'Static (SSG)',
    hint: 'The fastest and cheapest. Pages are made ahead, at every build; with automatic updates on, a change in the store starts a new build.',
  },
  {
    value: 'cloudflare-isr',
    label: 'On demand (ISR)',
    hint: 'For large catalogues, or ones that change often. Product, collection and vendor pages are rendered on request; with automatic updates on, they follow the store without a build.',
  },
];

/** What package.json asks for the maker's package. */
export const packageSpec = '^0.1.0';

export interface ScaffoldOptions {
  siteId: string;
  siteUrl: string | null;
  hosting: Hosting;
  packageSpec: string;
  country?: string;
  language?: string;
}

const lines = (...all: string[]) => all.join('\n') + '\n';
// Values go into generated JavaScript as JSON strings: no quote in them ends one.
const js = (value: string) => JSON.stringify(value);

/** The origin of the site's address (https when it has no scheme), or the local dev address. */
export function siteOrigin(siteUrl: string | null): string {
  const trimmed = siteUrl?.trim() ?? '';
  if (trimmed === '') return DEFAULT_DEV_URL;
  try {
    const origin = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`).origin;
    return origin === 'null' ? DEFAULT_DEV_URL : origin;
  } catch {
    return DEFAULT_DEV_URL;
  }
}

const FAVICON = lines(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32" width="32" height="32">',
  '  <rect width="32" height="32" rx="7" fill="#111"/>',
  '  <circle cx="16" cy="16" r="7" fill="#fff"/>',
  '</svg>',
);

const CONTENT_CONFIG = lines(
  'import { defineCollection } from "astro:content";',
  'import { quenfoldCollections, quenfoldProducts, quenfoldVendors } from "@quenfold/astro/loaders";',
  'import { country, language, metafields, siteId } from "../quenfold.config.mjs";',
  '',
  'export const collections = {',
  '  products: defineCollection({ loader: quenfoldProducts({ siteId, country, language, metafields }) }),',
  '  collections: defineCollection({',
  '    loader: quenfoldCollections({ siteId, country, language, metafields, withProducts: true }),',
  '  }),',
  '  vendors: defineCollection({ loader: quenfoldVendors({ siteId, country, language }) }),',
  '};',
);

const LAYOUT = lines(
  '---',
  'import Lightbox from "../components/quenfold/Lightbox.astro";',
  'import Options from "../components/quenfold/Options.astro";',
  'import "../styles/tokens.css";',
  'import "../styles/global.css";',
  '',
  'interface Props {',
  '  itemSlug?: string;',
  '  lang?: string;',
  '  options?: Record<string, unknown>;',
  '  notFound?: boolean;',
  '}',
  '',
  'const { itemSlug, lang = "en", options, notFound = false } = Astro.props;',
  '---',
  '',
  '<html lang={lang} data-quenfold-item-slug={itemSlug} data-quenfold-404={notFound ? "" : undefined}>',
  '  <head>',
  '    <meta charset="utf-8" />',
  '    <meta name="viewport" content="width=device-width, initial-scale=1" />',
  '    <link rel="icon" type="image/svg+xml" href="/favicon.svg" />',
  '    <slot name="head" />',
  '    {options && <Options options={options} />}',
  '  </head>',
  '  <body>',
  '    <slot />',
  '    <Lightbox />',
  '  </body>',
  '</html>',
);

const STARTER_NAME = 'My Quenfold store';

const INDEX = lines(
  '---',
  'import Seo from "@quenfold/astro/components/Seo.astro";',
  'import Base from "../layouts/Base.astro";',
  '---',
  '',
  '<Base>',
  `  <Seo slot="head" type="home" title="Welcome" siteName="${STARTER_NAME}" />`,
  '  <main>',
  `    <h1>${STARTER_NAME}</h1>`,
  '  </main>',
  '</Base>',
);

const NOT_FOUND = lines(
  '---',
  'import Seo from "@quenfold/astro/components/Seo.astro";',
  'import Base from "../layouts/Base.astro";',
  '---',
  '',
  '<Base notFound>',
  '  <Seo slot="head" type="other" title="Page not found" noindex />',
  '  <main>',
  '    <h1>Page not found</h1>',
  '    <p><a href="/">Back to the home page</a></p>',
  '  </main>',
  '</Base>',
);

const productUrlHelper = [
  'const productUrl = (slug: string) => new URL(`/${routes.products}/${slug}/`, Astro.site).href;',
];

/** The imports an item page needs after its content import, static or live alike. */
function itemImports(kind: 'product' | 'collection' | 'vendor'): string[] {
  return [
    'import Seo from "@quenfold/astro/components/Seo.astro";',
    ...(kind === 'product' ? ['import Products from "@quenfold/astro/components/Products.astro";'] : []),
    ...(kind === 'collection'
      ? [
          'import Collection from "@quenfold/astro/components/Collection.astro";',
          'import Products from "@quenfold/astro/components/Products.astro";',
        ]
      : []),
    'import Base from "../../layouts/Base.astro";',
    ...(kind === 'product' ? [] : ['import { routes } from "../../../quenfold.config.mjs";']),
  ];
}

function staticItemPage(kind: 'product' | 'collection' | 'vendor'): string {
  const collection = `${kind}s`;
  const head = [
    '---',
    'import { getCollection } from "astro:content";',
    ...itemImports(kind),
    '',
    'export async function getStaticPaths() {',
    `  const entries = await getCollection("${collection}");`,
    '  return entries.map((entry) => ({ params: { slug: entry.id }, props: { entry } }));',
    '}',
    '',
    'const { entry } = Astro.props;',
    ...(kind === 'product' ? [] : productUrlHelper),
    '---',
    '',
  ];
  return lines(...head, ...itemBody(kind));
}

function itemBody(kind: 'product' | 'collection' | 'vendor'): string[] {
  if (kind === 'product') {
    return [
      '<Base itemSlug={entry.id}>',
      `  <Seo slot="head" type="product" entry={entry} siteName="${STARTER_NAME}" />`,
      '  <main>',
      '    <h1>{entry.data.name}</h1>',
      '    <Products shopifyId={entry.data.shopifyId} />',
      '  </main>',
      '</Base>',
    ];
  }
  if (kind === 'collection') {
    return [
      '<Base itemSlug={entry.id}>',
      `  <Seo slot="head" type="collection" entry={entry} siteName="${STARTER_NAME}" products={entry.data.products} productUrl={productUrl} />`,
      '  <main>',
      '    <Collection entry={entry} complete />',
      '    <Products products={entry.data.products} productUrl={productUrl} />',
      '  </main>',
      '</Base>',
    ];
  }
  return [
    '<Base itemSlug={entry.id}>',
    `  <Seo slot="head" type="vendor" entry={entry} siteName="${STARTER_NAME}" products={entry.data.products} productUrl={productUrl} />`,
    '  <main>',
    '    <h1>{entry.data.name}</h1>',
    '  </main>',
    '</Base>',
  ];
}

function liveItemPage(kind: 'product' | 'collection' | 'vendor'): string {
  const collection = `${kind}s`;
  const head = [
    '---',
    'import { getLiveCollection, getLiveEntry } from "astro:content";',
    ...itemImports(kind),
    '',
    'export const prerender = false;',
    '',
    'const slug = Astro.params.slug ?? "";',
    `const { entry, cacheHint } = await getLiveEntry("${collection}", slug);`,
    'if (!entry) return new Response(null, { status: 404 });',
    'if (cacheHint) Astro.cache.set(cacheHint);',
    'Astro.cache.set({ maxAge: 3600, swr: 600 });',
    ...(kind === 'collection'
      ? ['const { entries: products = [] } = await getLiveCollection("products", { collection: entry.data.handle });']
      : []),
    ...(kind === 'vendor' ? ['const products = entry.data.products ?? [];'] : []),
    ...(kind === 'product' ? [] : productUrlHelper),
    '---',
    '',
  ];
  return lines(...head, ...itemBody(kind).map((line) => line.replaceAll('entry.data.products', 'products')));
}

const LIVE_CONFIG = lines(
  'import { defineLiveCollection } from "astro:content";',
  'import {',
  '  quenfoldLiveCollections,',
  '  quenfoldLiveProducts,',
  '  quenfoldLiveVendors,',
  '  quenfoldSchemas,',
  '} from "@quenfold/astro/live";',
  'import { country, language, metafields, siteId } from "../quenfold.config.mjs";',
  '',
  'export const collections = {',
  '  products: defineLiveCollection({',
  '    loader: quenfoldLiveProducts({ siteId, country, language, metafields }),',
  '    schema: quenfoldSchemas.product,',
  '  }),',
  '  collections: defineLiveCollection({',
  '    loader: quenfoldLiveCollections({ siteId, country, language, metafields, withProducts: true }),',
  '    schema: quenfoldSchemas.collectionWithProducts,',
  '  }),',
  '  vendors: defineLiveCollection({',
  '    loader: quenfoldLiveVendors({ siteId, country, language }),',
  '    schema: quenfoldSchemas.vendor,',
  '  }),',
  '};',
);

const OPTIONS = lines(
  '---',
  'interface Props {',
  '  options: Record<string, unknown>;',
  '}',
  'const { options } = Astro.props;',
  '---',
  '',
  '<script is:inline define:vars={{ options }}>',
  '  window.quenfoldUserOptions = Object.assign(window.quenfoldUserOptions || {}, options);',
  '</script>',
);

const LIGHTBOX = lines(
  '<dialog class="qf-lightbox" data-quenfold-lightbox aria-label="Image viewer">',
  '  <button type="button" class="qf-lightbox-close" data-close aria-label="Close">×</button>',
  '  <button type="button" class="qf-lightbox-prev" data-prev aria-label="Previous">‹</button>',
  '  <img class="qf-lightbox-image" alt="" />',
  '  <button type="button" class="qf-lightbox-next" data-next aria-label="Next">›</button>',
  '</dialog>',
  '',
  '<script>',
  '  const dialog = document.querySelector<HTMLDialogElement>("[data-quenfold-lightbox]");',
  '  const image = dialog?.querySelector("img");',
  '  let images: HTMLImageElement[] = [];',
  '  let index = 0;',
  '  const show = (i: number) => {',
  '    if (!image || !images.length) return;',
  '    index = (i + images.length) % images.length;',
  '    image.src = images[index].currentSrc || images[index].src;',
  '    image.alt = images[index].alt;',
  '  };',
  '  document.addEventListener("click", (event) => {',
  '    const target = (event.target as Element | null)?.closest<HTMLImageElement>("img[data-lightbox]");',
  '    if (!target || !dialog) return;',
  '    images = [...document.querySelectorAll<HTMLImageElement>("img[data-lightbox]")];',
  '    show(images.indexOf(target));',
  '    dialog.showModal();',
  '  });',
  '  dialog?.querySelector("[data-close]")?.addEventListener("click", () => dialog.close());',
  '  dialog?.querySelector("[data-prev]")?.addEventListener("click", () => show(index - 1));',
  '  dialog?.querySelector("[data-next]")?.addEventListener("click", () => show(index + 1));',
  '</script>',
  '',
  '<style>',
  '  .qf-lightbox { border: 0; padding: 0; background: transparent; max-width: 100vw; max-height: 100vh; }',
  '  .qf-lightbox::backdrop { background: rgb(0 0 0 / 0.85); }',
  '  .qf-lightbox-image { display: block; max-width: 90vw; max-height: 90vh; }',
  '  .qf-lightbox button { position: fixed; border: 0; background: none; color: #fff; font-size: 2rem; cursor: pointer; }',
  '  .qf-lightbox-close { top: 1rem; right: 1rem; }',
  '  .qf-lightbox-prev { left: 1rem; top: 50%; }',
  '  .qf-lightbox-next { right: 1rem; top: 50%; }',
  '</style>',
);

const SLIDER = lines(
  '<div class="qf-slider" data-quenfold-slider>',
  '  <div class="qf-slider-track" data-track><slot /></div>',
  '  <button type="button" class="qf-slider-prev" data-prev aria-label="Previous">‹</button>',
  '  <button type="button" class="qf-slider-next" data-next aria-label="Next">›</button>',
  '  <div class="qf-slider-dots" data-dots></div>',
  '</div>',
  '',
  '<script>',
  '  for (const slider of document.querySelectorAll<HTMLElement>("[data-quenfold-slider]")) {',
  '    const track = slider.querySelector<HTMLElement>("[data-track]");',
  '    const dots = slider.querySelector<HTMLElement>("[data-dots]");',
  '    if (!track || !dots) continue;',
  '    const slides = [...track.children] as HTMLElement[];',
  '    const go = (i: number) => slides[(i + slides.length) % slides.length]?.scrollIntoView({ behavior: "smooth", block: "nearest", inline: "start" });',
  '    const current = () => Math.round(track.scrollLeft / (track.clientWidth || 1));',
  '    slides.forEach((_, i) => {',
  '      const dot = document.createElement("button");',
  '      dot.type = "button";',
  '      dot.ariaLabel = `Slide ${i + 1}`;',
  '      dot.addEventListener("click", () => go(i));',
  '      dots.append(dot);',
  '    });',
  '    slider.querySelector("[data-prev]")?.addEventListener("click", () => go(current() - 1));',
  '    slider.querySelector("[data-next]")?.addEventListener("click", () => go(current() + 1));',
  '  }',
  '</script>',
  '',
  '<style>',
  '  .qf-slider { position: relative; }',
  '  .qf-slider-track { display: flex; overflow-x: auto; scroll-snap-type: x mandatory; scrollbar-width: none; }',
  '  .qf-slider-track > :global(*) { flex: 0 0 100%; scroll-snap-align: start; }',
  '  .qf-slider-prev, .qf-slider-next { position: absolute; top: 50%; border: 0; background: none; font-size: 2rem; cursor: pointer; }',
  '  .qf-slider-prev { left: 0.5rem; }',
  '  .qf-slider-next { right: 0.5rem; }',
  '  .qf-slider-dots { display: flex; justify-content: center; gap: 0.5rem; padding: 0.5rem; }',
  '  .qf-slider-dots :global(button) { width: 0.5rem; height: 0.5rem; border: 0; border-radius: 50%; background: #bbb; }',
  '</style>',
);

const TOKENS = lines(
  '/* The Figma variables, as custom properties: desktop first, then tablet and mobile overrides. */',
  ':root {',
  '}',
  '',
  '@media (max-width: 991px) {',
  '  :root {',
  '  }',
  '}',
  '',
  '@media (max-width: 767px) {',
  '  :root {',
  '  }',
  '}',
);

const GLOBAL = lines(
  '*, *::before, *::after { box-sizing: border-box; }',
  'html { -webkit-text-size-adjust: 100%; }',
  'body { margin: 0; font-family: system-ui, sans-serif; line-height: 1.5; color: #111; background: #fff; }',
  'img, picture, video, svg { display: block; max-width: 100%; }',
  'button, input, select, textarea { font: inherit; }',
  'a { color: inherit; }',
);

function readme(onDemand: boolean): string {
  const base = [
    '# The site\'s code',
    '',
    'This is an Astro project made by Quenfold Studio, built with the Quenfold elements of `@quenfold/astro`. Products, collections and vendors come in as content collections.',
    '',
    '## Running it',
    '',
    '- `pnpm install` or `npm install`, then `pnpm dev` or `npm run dev`. Studio uses pnpm when it is installed and npm otherwise; from then on the lockfile decides.',
    '- The site runs at http://localhost:4321.',
    '- `build` builds it for Cloudflare into dist/, `preview` serves that build and `check` runs astro check.',
    '',
    '`quenfold.config.mjs` is the only place with the site id, country, language, metafields and routes.',
  ];
  const isr = [
    '',
    '## On demand (ISR)',
    '',
    'The product, collection and vendor pages are rendered on request and cached by Cloudflare through Astro\'s cache; the home and 404 pages are built ahead. The item pages read the live collections, so a page rendered again shows the store\'s current data. Once automatic updates are on (they are off in a new project and are turned on from the Deploy section) only the pages that change are refreshed; until then a page is renewed when its cache entry expires.',
  ];
  return lines(...base, ...(onDemand ? isr : []));
}

function astroConfig(options: ScaffoldOptions, onDemand: boolean): string {
  return lines(
    'import { defineConfig } from "astro/config";',
    'import quenfold from "@quenfold/astro";',
    'import cloudflare from "@astrojs/cloudflare";',
    ...(onDemand ? ['import { cacheCloudflare } from "@astrojs/cloudflare/cache";'] : []),
    'import { routes, siteId } from "./quenfold.config.mjs";',
    '',
    'export default defineConfig({',
    `  site: ${js(siteOrigin(options.siteUrl))},`,
    '  output: "static",',
    '  trailingSlash: "always",',
    '  adapter: cloudflare(),',
    ...(onDemand ? ['  cache: { provider: cacheCloudflare() },'] : []),
    '  integrations: [',
    '    quenfold({',
    '      siteId,',
    '      runtimeUrl: process.env.QUENFOLD_RUNTIME_URL || undefined,',
    '      userOptions: {',
    '        productsBase: routes.products,',
    '        collectionsBase: routes.collections,',
    '        vendorsBase: routes.vendors,',
    '      },',
    '    }),',
    '  ],',
    '});',
  );
}

const optionalValue = (variable: string, given: string | undefined) =>
  `process.env.${variable} || ${given === undefined ? 'undefined' : js(given)}`;

function quenfoldConfig(options: ScaffoldOptions): string {
  return lines(
    `export const siteId = process.env.QUENFOLD_SITE_ID || ${js(options.siteId)};`,
    `export const country = ${optionalValue('QUENFOLD_COUNTRY', options.country)};`,
    `export const language = ${optionalValue('QUENFOLD_LANGUAGE', options.language)};`,
    'export const metafields = [];',
    'export const scaffoldVersion = 8;',
    'export const routes = { products: "products", collections: "collections", vendors: "vendors" };',
  );
}

function packageJson(options: ScaffoldOptions): string {
  const manifest = {
    name: 'quenfold-astro-site',
    private: true,
    type: 'module',
    scripts: { dev: 'astro dev', build: 'astro build', preview: 'astro preview', check: 'astro check' },
    dependencies: { '@astrojs/cloudflare': '^14.4.1', '@quenfold/astro': options.packageSpec, astro: '^7.4.0' },
    devDependencies: { '@astrojs/check': '^0.9.4', typescript: '^5.6.0', wrangler: '^4.151.3' },
  };
  return JSON.stringify(manifest, null, 2) + '\n';
}

const ITEM_PAGES = ['products', 'collections', 'vendors'] as const;
const itemPath = (folder: (typeof ITEM_PAGES)[number]) => `src/pages/${folder}/[slug].astro`;
const kindOf = (folder: (typeof ITEM_PAGES)[number]) => folder.slice(0, -1) as 'product' | 'collection' | 'vendor';

/** The on-demand project's live files, as the scaffold writes them: the item pages, then the live collections. */
export function liveFiles(): [string, string][] {
  return [...ITEM_PAGES.map((f): [string, string] => [itemPath(f), liveItemPage(kindOf(f))]), ['src/live.config.ts', LIVE_CONFIG]];
}

/** Every file of a new project, path to text, in the order they are written. */
export function scaffoldFiles(options: ScaffoldOptions): Map<string, string> {
  const onDemand = options.hosting === 'cloudflare-isr';
  // On demand, the item pages are replaced in place and the live collections come after the starter's files.
  const live = liveFiles();
  const items: [string, string][] = onDemand
    ? live.slice(0, ITEM_PAGES.length)
    : ITEM_PAGES.map((f) => [itemPath(f), staticItemPage(kindOf(f))]);
  return new Map<string, string>([
    ['tsconfig.json', '{ "extends": "astro/tsconfigs/strict", "include": [".astro/types.d.ts", "**/*"], "exclude": ["dist"] }\n'],
    ['public/favicon.svg', FAVICON],
    ['src/content.config.ts', CONTENT_CONFIG],
    ['src/layouts/Base.astro', LAYOUT],
    ['src/pages/index.astro', INDEX],
    ['src/pages/404.astro', NOT_FOUND],
    ...items,
    ['src/components/quenfold/Options.astro', OPTIONS],
    ['src/components/quenfold/Lightbox.astro', LIGHTBOX],
    ['src/components/quenfold/Slider.astro', SLIDER],
    ['src/styles/tokens.css', TOKENS],
    ['src/styles/global.css', GLOBAL],
    ...(onDemand ? live.slice(ITEM_PAGES.length) : []),
    ['.gitignore', lines(...IGNORE_LIST)],
    ['README.md', readme(onDemand)],
    ['astro.config.mjs', astroConfig(options, onDemand)],
    ['quenfold.config.mjs', quenfoldConfig(options)],
    ['package.json', packageJson(options)],
    ['src/components/.gitkeep', ''],
    ['src/assets/.gitkeep', ''],
    ['src/icons/.gitkeep', ''],
  ]);
}
