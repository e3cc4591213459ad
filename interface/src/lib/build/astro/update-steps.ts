// What changed in the scaffold since each older version, as steps for the
// agent that brings an older project up to date.
import type { ScaffoldUpdate, UpdateStep } from '$lib/agent/update-prompt';
import { liveFiles, packageSpec } from './scaffold';

const FENCE = '```';

/** A file's form as the steps quote it. */
const form = (path: string, text: string) => `${path}:\n${FENCE}\n${text.trimEnd()}\n${FENCE}`;

const WORKER_FORM = form(
  'src/worker.ts',
  [
    'import { handle } from "@astrojs/cloudflare/handler";',
    'import { withQuenfoldWebhook } from "@quenfold/astro/cloudflare";',
    'export { QuenfoldWebhookDebouncer } from "@quenfold/astro/cloudflare";',
    'export default { fetch: withQuenfoldWebhook(handle) };',
  ].join('\n'),
);

const CHECK_AND_BUILD: UpdateStep = {
  text: 'Then run `astro check` and the build, and fix what stops them, only in the project.',
};

/** The commands that set the maker's package to its published version. */
const PUBLISHED = `\`pnpm add @quenfold/astro@${packageSpec}\` or \`npm install @quenfold/astro@${packageSpec}\``;

const UPDATES: readonly ScaffoldUpdate[] = [
  {
    version: 2,
    title: 'Plural page addresses, live data for on-demand sites, and updates that come from Deploy',
    steps: [
      {
        text: 'Routes: in quenfold.config.mjs, routes must be { products: "products", collections: "collections", vendors: "vendors" } (the plural names are the default now). If the project already has other values there and they look deliberate, do not change them: tell me what they are and ask whether to keep them. Otherwise rename the page folders src/pages/product, collection and vendor to products, collections and vendors (git mv when the project is in git), and turn every hard-coded internal link to those pages, in the layouts, components and pages, into an expression built from routes (for example `/${routes.products}/${handle}`), importing routes from quenfold.config.mjs where a file lacks it.',
      },
      {
        onDemandOnly: true,
        text: `On-demand project: it needs src/live.config.ts with the live loaders, and the product, collection and vendor pages reading them with getLiveEntry (and getLiveCollection("products", { collection: handle }) for a collection's products) and the live entry's cacheHint. Compare what the project has with the current form below; if it differs, bring it to it, keeping any design the person added to the pages' markup. Use exactly this form:\n${liveFiles()
          .map(([path, text]) => form(path, text))
          .join('\n')}`,
      },
      {
        text: 'Automatic updates: the revalidate option of quenfold(), the QUENFOLD_REVALIDATE_SECRET variable and the /_quenfold/revalidate route are gone, because the site now updates itself from Studio\'s Deploy section. Search the whole project (astro.config.mjs, src, .dev.vars, .dev.vars.example, wrangler config, README) outside node_modules and dist and remove every trace of them. Do not add a webhook option or a worker: Deploy does that.',
      },
      {
        text: 'Lockfile: the project must have one lockfile, the one of the package manager it uses. If both pnpm-lock.yaml and package-lock.json exist, say which one you think is the stray one and ask me before you delete it.',
      },
      {
        text: 'Package: @quenfold/astro in package.json must ask for the current spec, given at the end of the instructions; reinstall with the project\'s package manager so the lockfile and node_modules match.',
      },
    ],
  },
  {
    version: 3,
    title: 'SEO and addresses',
    steps: [
      {
        text: 'Trailing slash: astro.config.mjs must have `trailingSlash: "always"` in the object given to defineConfig (add it next to `output` if it is missing). Cloudflare serves /products/x/ and redirects /products/x, so the canonical, the links, the sitemap and the hreflang must all be the address that answers 200, the one with the slash.',
      },
      {
        text: 'Internal links: every internal link in the layouts, components and pages must end with "/" (`/` for the home page, `/${routes.products}/${slug}/` for a product), including links built from routes and the productUrl helpers that build absolute product addresses. Leave alone anchors (#...), external links, query-only links and addresses with a file extension (/favicon.svg, /robots.txt).',
      },
      {
        text: 'SEO: replace every page\'s hand-written title, meta description, canonical, Open Graph tags and JSON-LD (collectionJsonLd, JsonLd, ProductSeo) by one `Seo` component of the Quenfold package (import Seo from "@quenfold/astro/components/Seo.astro") inside the page\'s head slot, one per page, in the form of its type as the current templates write it: home with title and siteName; product with its entry and siteName; collection and vendor with entry, siteName, products and the productUrl function; "other" with title and noindex for the 404 page and for pages without an entry. The layout no longer writes a title or description of its own: remove its `title` and `description` properties and their fallback in the head slot, and have the pages pass nothing to them. Keep the person\'s design and chosen title or description texts, passed as the title or description of Seo.',
      },
      {
        text: 'Check that <ProductSeo> is not used together with <Seo> on the same page (it is a shortcut for the product form of Seo: use only Seo), and that no page has two titles or two canonical links.',
      },
      {
        text: 'Package: @quenfold/astro in package.json must ask for the current spec, given at the end of the instructions (it carries <Seo>); reinstall with the project\'s package manager so the lockfile and node_modules match.',
      },
    ],
  },
  {
    version: 4,
    title: 'Ready to build on Cloudflare',
    steps: [
      {
        text: 'Wrangler: `wrangler` must be in devDependencies of package.json, because Cloudflare builds the project with it. If it is missing, add it with the project\'s package manager (`pnpm add -D wrangler` or `npm install -D wrangler`).',
      },
      {
        text: 'Worker: if src/worker.ts exists, its default export must type its fetch from the handler, in this form (the untyped `(request, env, ctx) =>` form fails `astro check`): `export default { fetch: (...args: Parameters<typeof handle>) => handle(...args) };`. Keep the rest of the file (the QuenfoldWebhookDebouncer export and the imports) as it is.',
      },
      {
        text: `Package location: when "@quenfold/astro" in package.json points to a \`file:\` path (a local development tarball or a tarball in vendor/), Cloudflare cannot build it. Set it to the published version with the project's package manager (${PUBLISHED}) so the lockfile matches, and delete a vendor/ tarball of it, asking me first when vendor/ holds anything else. When it already comes from the registry, leave it.`,
      },
      CHECK_AND_BUILD,
    ],
  },
  {
    version: 5,
    title: 'Store updates that always arrive',
    steps: [
      {
        text: `Worker: if src/worker.ts exists, it must wrap Astro's handler with the package's webhook wrapper, so the webhook route answers with and without the trailing slash whatever \`trailingSlash\` is (Shopify calls the address without the slash and follows no redirect). It replaces the typed form of version 4. Use exactly this form, and keep anything else the person added to the file:\n${WORKER_FORM}\nIf the project has no src/worker.ts, skip this step.`,
      },
      {
        text: `Package: this needs the new @quenfold/astro (it carries withQuenfoldWebhook): update the dependency to \`@quenfold/astro@${packageSpec}\` with the project's package manager (\`pnpm add\` or \`npm install\`) so the lockfile and node_modules match.`,
      },
      CHECK_AND_BUILD,
    ],
  },
  {
    version: 6,
    title: "Links from the store's redirects",
    steps: [
      {
        text: 'Not-found page: the store\'s URL redirects (Shopify Collabs creator links and other redirects made in the Shopify admin) are resolved by the Quenfold runtime only on a 404 page whose html element carries the attribute `data-quenfold-404`. src/pages/404.astro must render it. In the current scaffold that goes through the layout: its `notFound` property writes the attribute as empty text when it is set, and the 404 page renders the layout with `notFound`. A different layout gets the equivalent, keeping the person\'s design. The attribute goes only on the 404 page.',
      },
      CHECK_AND_BUILD,
    ],
  },
  {
    version: 7,
    title: 'The Quenfold package from npm',
    steps: [
      {
        text: `@quenfold/astro is published on npm. If package.json points it to a \`file:\` path (a tarball in vendor/ or anywhere else), set it to the npm version with the project's package manager (${PUBLISHED}), then delete the vendor/ tarball of it (ask the person first if vendor/ holds anything else). If it already comes from npm, skip this step.`,
      },
      CHECK_AND_BUILD,
    ],
  },
  {
    version: 8,
    title: 'Links and sitemap',
    steps: [
      {
        text: 'Route bases: astro.config.mjs must give the integration the route bases, so the build prerender and the sitemap build the right links: import routes from "quenfold.config.mjs" and pass quenfold() `userOptions` with `productsBase`, `collectionsBase` and `vendorsBase` from routes. A `newCustomerAccountsPublicKey` passed anywhere else (the layout, the options component, an inline script) moves into the same `userOptions`. The integration writes the window\'s user options itself, so the layout\'s options component is only for page-specific options and must not repeat the route bases. Keep the person\'s other options.',
      },
      {
        text: 'robots.txt: the integration writes a robots.txt with the Sitemap line when the project has none. If public/robots.txt exists and has no `Sitemap:` line: if it is the scaffold\'s default (only `User-agent: *` and `Allow: /`), delete it; otherwise add `Sitemap: <the site\'s URL>/sitemap.xml` using the `site` in astro.config.mjs.',
      },
      CHECK_AND_BUILD,
    ],
  },
];

/** The updates newer than the version, in order; a static project loses the on-demand steps. */
export function updateSteps(version: number, { onDemand }: { onDemand: boolean }): ScaffoldUpdate[] {
  return UPDATES.filter((u) => u.version > version).map((u) => ({
    ...u,
    steps: u.steps.filter((s) => onDemand || !s.onDemandOnly),
  }));
}
