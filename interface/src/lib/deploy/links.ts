// The outside pages the Deploy section links to, from the settings.
import { settings } from '$lib/config';

export const LINKS = {
  cloudflare: settings.cloudflare.dashboard,
  buildsDocs: settings.cloudflare.buildsDocs,
  domainsDocs: settings.cloudflare.domainsDocs,
  emailDocs: settings.cloudflare.emailDocs,
  quenfold: settings.maker.dashboard,
};
