// Figma design addresses and the prompts that hand one to the agent: to
// annotate it, then to build it in the site.
import { FIGMA_HOST, oneLine, type AstroFacts, type SiteFacts, type WebflowFacts } from './facts';

const DESIGN_PATHS = new Set(['design', 'file', 'proto']);

/** The normalised address when the text is a Figma design address, else null. */
export function figmaDesignUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || !FIGMA_HOST) return null;
  if (url.host !== FIGMA_HOST && url.host !== `www.${FIGMA_HOST}`) return null;
  const [, first, second] = url.pathname.split('/');
  return first !== undefined && DESIGN_PATHS.has(first) && second ? url.href : null;
}

/** The accepted address `figmaDesignUrl` gave. */
export function figmaAnnotatePrompt(facts: SiteFacts, design: string): string {
  const answers =
    facts.platform === 'astro'
      ? `site=${oneLine(facts.siteId)} image=url popover=attributes`
      : [...(facts.imageMode ? [`image=${facts.imageMode}`] : []), `site=${oneLine(facts.webflowId)}`].join(' ');
  const platform = facts.platform === 'astro' ? 'Astro' : 'Webflow';
  return `Prepare this Figma design for my ${platform} site, ${oneLine(facts.siteName)}, with the figma-annotate-quenfold skill: ${oneLine(design)}. For your first questions: ${answers}. Ask me only what's left.`;
}

/** The screen opens the Designer before the terminal. */
export const figmaWebflowBuildPrompt = (facts: WebflowFacts, design: string) =>
  `Build this annotated Figma design in my Webflow site, ${oneLine(facts.siteName)} (site id ${oneLine(facts.webflowId)}), with the figma-to-webflow-quenfold skill: ${oneLine(design)}. I'm opening the site in the Webflow Designer.`;

export const figmaAstroBuildPrompt = (facts: AstroFacts, design: string) =>
  `Build this annotated Figma design in my Astro site, ${oneLine(facts.siteName)} (Quenfold site id ${oneLine(facts.siteId)}), in the Astro project at ${oneLine(facts.projectDir)}, with the figma-to-webflow-quenfold skill: ${oneLine(design)}.`;
