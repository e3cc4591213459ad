// Going online asked from outside the Deploy section (the review screen):
// the section starts it once it shows that site, loaded.
import type { SiteSection } from '$lib/shell/section-switch';

export class GoingOnline {
  siteId = $state<string | null>(null);
  readonly #switchTo: (section: SiteSection) => boolean;

  /** `switchTo` is the site page's section switch; it answers whether it switched. */
  constructor(switchTo: (section: SiteSection) => boolean) {
    this.#switchTo = switchTo;
  }

  /** Switches to Deploy; when that section is shown, going online starts there. */
  go(siteId: string): void {
    if (this.#switchTo('deploy')) this.siteId = siteId;
  }

  /** Answers whether going online was asked for this site, and forgets it. */
  take(siteId: string): boolean {
    if (this.siteId !== siteId) return false;
    this.siteId = null;
    return true;
  }
}
