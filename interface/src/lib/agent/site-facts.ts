// The selected Webflow site's facts as its sync model reads them, for the
// site's own agent and for its jobs, and the writer of its "CLAUDE.md".
import { errorMessage } from '$lib/services/transport';
import { notices } from '$lib/shell/notices';
import type { Site } from '$lib/sites/site.svelte';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import type { SiteSyncModel } from '$lib/sync/model.svelte';
import type { SiteFacts, WebflowFacts } from './facts';
import { INSTRUCTIONS_FILE, siteInstructions } from './site-instructions';

type Model = Pick<SiteSyncModel, 'wfSite' | 'scriptSite'>;

export interface FactsDeps {
  model: Model;
  notices?: Pick<typeof notices, 'warning' | 'error'>;
}

type Reading = { facts: WebflowFacts } | { notReady: true } | { error: unknown };

const shortForm = (site: Site): WebflowFacts => ({
  platform: 'webflow',
  siteName: site.name,
  webflowId: site.id,
  shopifyDomain: site.domain,
  read: false,
  shortName: null,
  customDomains: [],
  languages: [],
  collections: {},
  imageMode: null,
});

// The connection is ready once the site has its client and the sync model is bound to it,
// whether or not its collections are chosen yet.
const connected = (site: Site, model: Model) =>
  (site.status === 'ready' || site.status === 'setup') && site.wfSite !== null && model.wfSite === site.wfSite;

async function readWebflow(site: Site, model: Model): Promise<Reading> {
  if (!connected(site, model)) return { notReady: true };
  try {
    return { facts: { ...shortForm(site), read: true, ...(await model.scriptSite()) } };
  } catch (error) {
    return { error };
  }
}

/** For the site's own agent: the short form when Webflow can't be read. */
export async function webflowFacts(site: Site, { model }: FactsDeps): Promise<WebflowFacts> {
  const reading = await readWebflow(site, model);
  return 'facts' in reading ? reading.facts : shortForm(site);
}

/** For a job's prompt: null, with its notice shown, when the site can't be read. */
export async function jobFacts(site: Site, { model, notices: shown = notices }: FactsDeps): Promise<WebflowFacts | null> {
  const reading = await readWebflow(site, model);
  if ('facts' in reading) return reading.facts;
  if ('notReady' in reading)
    shown.warning("The site isn't ready yet", {
      description: "Its Webflow connection gives Claude the site's addresses and collections: check Setup first.",
    });
  else shown.error("Couldn't read the site from Webflow", { description: errorMessage(reading.error) });
  return null;
}

/** Replaces the site folder's "CLAUDE.md"; a failure is the caller's to show or ignore. */
export async function writeSiteInstructions(site: Site, facts: SiteFacts, fs: WorkspaceFs): Promise<void> {
  await fs.write(`${siteFolderName(site.name)}/${INSTRUCTIONS_FILE}`, siteInstructions(facts));
}
