// The outside pages the Deploy section links to, from the settings.
type Settings = {
  cloudflare?: { dashboard?: unknown; buildsDocs?: unknown; domainsDocs?: unknown; emailDocs?: unknown };
  maker?: { dashboard?: unknown };
};
const settings = __QUENFOLD_SETTINGS__ as Settings;
const text = (value: unknown) => (typeof value === 'string' ? value : '');

export const LINKS = {
  cloudflare: text(settings.cloudflare?.dashboard),
  buildsDocs: text(settings.cloudflare?.buildsDocs),
  domainsDocs: text(settings.cloudflare?.domainsDocs),
  emailDocs: text(settings.cloudflare?.emailDocs),
  quenfold: text(settings.maker?.dashboard),
};
