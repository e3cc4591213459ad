// The build's settings (context/settings.json, or the test build's), read and
// checked once: a value missing or of the wrong kind stops the page with its
// name instead of showing up later as an empty address.
const raw: unknown = __QUENFOLD_SETTINGS__;

function valueAt(path: string): unknown {
  let value = raw;
  for (const key of path.split('.')) {
    value = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>)[key] : undefined;
  }
  return value;
}

function text(path: string): string {
  const value = valueAt(path);
  if (typeof value !== 'string') throw new Error(`The build's settings have no text at "${path}".`);
  return value;
}

function texts(path: string): string[] {
  const value = valueAt(path);
  if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) {
    throw new Error(`The build's settings have no list of texts at "${path}".`);
  }
  return value;
}

export const settings = {
  accountShop: {
    shopId: text('accountShop.shopId'),
    /** The account shop's Shopify domain. */
    handle: text('accountShop.handle'),
    storefrontToken: text('accountShop.storefrontToken'),
    clientId: text('accountShop.clientId'),
    fallbackClientId: text('accountShop.fallbackClientId'),
  },
  deepLink: { schemes: texts('deepLink.schemes') },
  maker: {
    service: text('maker.service'),
    dashboard: text('maker.dashboard'),
    docs: text('maker.docs'),
    docsAstroExample: text('maker.docsAstroExample'),
  },
  webflow: { api: text('webflow.api'), stagingSuffix: text('webflow.stagingSuffix'), designer: text('webflow.designer') },
  shopify: {
    adminDomain: text('shopify.adminDomain'),
    storeDomainSuffix: text('shopify.storeDomainSuffix'),
    accountOrigin: text('shopify.accountOrigin'),
  },
  git: { rawFiles: text('git.rawFiles'), downloadPage: text('git.downloadPage') },
  scripts: { templateBase: text('scripts.templateBase') },
  github: { cliPage: text('github.cliPage') },
  claude: {
    skillsRepository: text('claude.skillsRepository'),
    quickStart: text('claude.quickStart'),
    extensionPage: text('claude.extensionPage'),
  },
  figma: { webHost: text('figma.webHost') },
  cloudflare: {
    workersDomain: text('cloudflare.workersDomain'),
    dashboard: text('cloudflare.dashboard'),
    buildsPage: text('cloudflare.buildsPage'),
    buildsDocs: text('cloudflare.buildsDocs'),
    domainsDocs: text('cloudflare.domainsDocs'),
    emailDocs: text('cloudflare.emailDocs'),
  },
} as const;

/**
 * A store's handle from its Shopify domain ("dune-shop.myshopify.com", or the
 * handle itself): its first label, or null when that is no plain handle.
 */
export function storeHandle(domain: string): string | null {
  const handle = domain.trim().toLowerCase().split('.')[0];
  return /^[a-z0-9][a-z0-9-]*$/.test(handle) ? handle : null;
}
