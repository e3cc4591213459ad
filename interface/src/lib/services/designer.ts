// The Webflow Designer's address of a site, from the build's settings.
import { settings } from '$lib/config';

const DESIGNER = settings.webflow.designer;

/** The site's address in the Webflow Designer; only a plain short name makes one. */
export function designerAddress(shortName: string | null | undefined): string | null {
  if (!shortName || !/^[a-z0-9-]+$/.test(shortName) || !DESIGNER) return null;
  return DESIGNER.replace('{shortName}', shortName);
}
