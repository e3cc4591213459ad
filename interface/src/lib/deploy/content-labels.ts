// How the store content a site follows is named in the deploy texts.
import type { SiteContent } from './site-webhooks';

const UPPER_WORDS = new Set(['faq', 'faqs', 'seo', 'usp', 'cta', 'qa', 'ui', 'url', 'id']);

/** A metaobject type as words: "faq_items" reads "FAQ items". */
export function typeWords(type: string): string {
  return type
    .replace(/([a-z])([A-Z])/g, '$1 $2')
    .split(/[_\-./\s]+/)
    .filter((word) => word !== '')
    .map((word) => (UPPER_WORDS.has(word.toLowerCase()) ? word.toUpperCase() : word.toLowerCase()))
    .join(' ');
}

export function contentLabels(content: SiteContent): string[] {
  const labels = ['products', 'collections'];
  for (const kind of ['articles', 'blogs', 'pages'] as const) if (content[kind]) labels.push(kind);
  return [...labels, ...content.metaobjects.map(typeWords)];
}

/** "a", "a and b", "a, b and c". */
export function labelList(labels: readonly string[]): string {
  if (labels.length <= 1) return labels.join('');
  return `${labels.slice(0, -1).join(', ')} and ${labels[labels.length - 1]}`;
}
