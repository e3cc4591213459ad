// Exact conversions of Shopify data into the values the sync writes: prices
// in the store's money format, rich text as HTML, ThumbHash placeholders as
// inline PNG images, and handles as Webflow slugs.
import { thumbHashToDataURL } from 'thumbhash';

export const DEFAULT_MONEY_FORMAT = '${{amount}}';

interface MoneyStyle {
  decimals: number;
  thousands: string;
  decimal: string;
}

const MONEY_STYLES: Record<string, MoneyStyle> = {
  amount: { decimals: 2, thousands: ',', decimal: '.' },
  amount_no_decimals: { decimals: 0, thousands: ',', decimal: '.' },
  amount_with_comma_separator: { decimals: 2, thousands: '.', decimal: ',' },
  amount_no_decimals_with_comma_separator: { decimals: 0, thousands: '.', decimal: ',' },
  amount_with_apostrophe_separator: { decimals: 2, thousands: "'", decimal: '.' },
  amount_with_space_separator: { decimals: 2, thousands: ' ', decimal: ',' },
  amount_no_decimals_with_space_separator: { decimals: 0, thousands: ' ', decimal: ',' },
  amount_with_period_and_space_separator: { decimals: 2, thousands: ' ', decimal: '.' },
};

const PLACEHOLDER = /\{\{\s*(\w+)\s*\}\}/;

export function groupDigits(value: number, decimals = 2, thousands = ',', decimal = '.'): string {
  if (!Number.isFinite(value)) return '0';
  const [whole, fraction] = value.toFixed(decimals).split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, thousands);
  return decimals > 0 && fraction !== undefined ? grouped + decimal + fraction : grouped;
}

/** A price in a Shopify money format; only the first placeholder is filled. */
export function formatMoneyText(amount: number | string, format?: string): string {
  const parsed = typeof amount === 'number' ? amount : Number.parseFloat(amount);
  const value = Number.isFinite(parsed) ? parsed : 0;
  const pattern = format ? format : DEFAULT_MONEY_FORMAT;
  const found = PLACEHOLDER.exec(pattern);
  const style = (found && Object.hasOwn(MONEY_STYLES, found[1]) && MONEY_STYLES[found[1]]) || MONEY_STYLES.amount;
  return pattern.replace(PLACEHOLDER, () => groupDigits(value, style.decimals, style.thousands, style.decimal));
}

interface RichTextOptions {
  scoped?: boolean | string;
  classes?: Record<string, string>;
  newLineToBreak?: boolean;
}

interface RichTextNode {
  type?: unknown;
  children?: unknown;
  value?: unknown;
  bold?: unknown;
  italic?: unknown;
  level?: unknown;
  listType?: unknown;
  url?: unknown;
  title?: unknown;
  target?: unknown;
}

const escapeText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttribute = (text: string) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

function element(tag: string, attributes: [string, unknown][], content: string, options: RichTextOptions): string {
  const cls = options.classes && Object.hasOwn(options.classes, tag) ? options.classes[tag] : undefined;
  const written = [...attributes, ['class', cls] as [string, unknown]]
    .filter(([, value]) => value !== undefined && value !== null && String(value) !== '')
    .map(([name, value]) => ` ${name}="${escapeAttribute(String(value))}"`)
    .join('');
  return `<${tag}${written}>${content}</${tag}>`;
}

// The tag name is built from the level, so only 1 to 6 may reach it.
function headingTag(level: unknown): string {
  const n = Math.trunc(Number(level));
  return `h${Number.isFinite(n) ? Math.min(6, Math.max(1, n)) : 1}`;
}

function textLeaf(node: RichTextNode, options: RichTextOptions): string {
  const value = escapeText(String(node.value ?? ''));
  if (node.bold && node.italic) return element('strong', [], element('em', [], value, options), options);
  if (node.bold) return element('strong', [], value, options);
  if (node.italic) return element('em', [], value, options);
  return options.newLineToBreak ? value.replace(/\n/g, '<br>') : value;
}

function nodeHtml(node: RichTextNode, options: RichTextOptions): string {
  const inner = () => listHtml(node.children, options);
  switch (node.type) {
    case 'paragraph':
      return element('p', [], inner(), options);
    case 'heading':
      return element(headingTag(node.level), [], inner(), options);
    case 'list':
      return element(node.listType === 'ordered' ? 'ol' : 'ul', [], inner(), options);
    case 'list-item':
      return element('li', [], inner(), options);
    case 'link':
      return element(
        'a',
        [
          ['href', node.url],
          ['title', node.title],
          ['target', node.target],
        ],
        inner(),
        options,
      );
    case 'text':
      return textLeaf(node, options);
    default:
      return '';
  }
}

function listHtml(nodes: unknown, options: RichTextOptions): string {
  if (!Array.isArray(nodes)) throw new Error('Rich text is not a list of nodes');
  return nodes.map((node) => (typeof node === 'object' && node !== null ? nodeHtml(node as RichTextNode, options) : '')).join('');
}

/** Shopify rich text (tree or its JSON text) as HTML; fails on a tree it can't read. */
export function richTextToHtml(richText: unknown, options: RichTextOptions | string | boolean = {}): string {
  const tree: unknown = typeof richText === 'string' ? JSON.parse(richText) : richText;
  const opts: RichTextOptions = typeof options === 'string' || options === true ? { scoped: options } : options || {};
  const root = tree as RichTextNode | null;
  if (root && root.type === 'root' && Array.isArray(root.children) && root.children.length > 0) {
    const html = listHtml(root.children, opts);
    if (!opts.scoped) return html;
    const cls = opts.scoped === true ? 'rte' : opts.scoped;
    return `\n      <div class="${escapeAttribute(cls)}">\n        ${html}\n      </div>\n      `;
  }
  return listHtml(tree, opts);
}

/** A ThumbHash as a tiny PNG image inline in the data. */
export function thumbhashToDataUrl(hash: Uint8Array): string {
  return thumbHashToDataURL(hash);
}

/** Keeps ASCII letters, digits and "-", then drops one trailing "-". */
export function cleanSlug(text: string): string {
  const kept = text.replace(/[^A-Za-z0-9-]/g, '');
  return kept.endsWith('-') ? kept.slice(0, -1) : kept;
}

/** SHA-256 of the UTF-8 bytes of `text`, as lower-case hexadecimal. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}
