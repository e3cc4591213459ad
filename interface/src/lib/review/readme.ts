// notes/README.md: how the agent working in the site's folder reads a note
// and answers it in the same file, so Studio can read the answer back.
import { settings } from '$lib/config';

export type NotesPlatform = 'webflow' | 'astro';

// The documentation's pages for Astro sites live under "astro/" of its address.
const ASTRO_DOCS = `${settings.maker.docs.replace(/\/+$/, '')}/astro/`;

const EXAMPLE = {
  status: 'resolved',
  resolution: {
    at: '2026-10-08T11:00:00Z',
    by: 'claude',
    cause: 'site',
    confidence: 0.9,
    text: 'What you changed and where, or what you found',
    refs: ['The component, page or documentation it rests on'],
  },
  replies: [{ at: '2026-10-08T11:00:00Z', by: 'claude', text: 'The same answer, short' }],
};

const WIDTH = 110;

/** Hard line breaks between words, no line past the width; `lead` starts the first line, `hang` the others. */
function wrap(text: string, lead = '', hang = ''): string[] {
  const lines: string[] = [];
  let line = '';
  for (const word of text.split(' ')) {
    const prefix = lines.length ? hang : lead;
    if (line && prefix.length + line.length + 1 + word.length > WIDTH) {
      lines.push(prefix + line);
      line = word;
    } else line = line ? `${line} ${word}` : word;
  }
  return [...lines, (lines.length ? hang : lead) + line];
}

const item = (text: string) => wrap(text, '- ', '  ');
const subItem = (text: string) => wrap(text, '  - ', '    ');

export function notesReadme(platform: NotesPlatform): string {
  const astro = platform === 'astro';
  const lines = [
    '# Review notes',
    '',
    ...wrap(
      'Quenfold Studio writes this file and reads the notes in this folder. Keep to the format below, ' +
        "or Studio shows a note it can't read as broken.",
    ),
    '',
    ...wrap(
      "The person reviews the published site in Studio, under Iterate, and leaves a note on each thing that's " +
        'wrong: one JSON file each, `<YYYY-MM-DD>/<id>.json`, with `<id>-element.png` (the element, outlined) and ' +
        '`<id>-window.png` (the window as it was) beside it, and `<id>-after.png` once Studio has looked at the ' +
        'element again after a fix. Work on them with the `quenfold-iterate` skill when you have it.',
    ),
    '',
    '## What a note holds',
    '',
    ...item('`note`: what the person says is wrong, with `type` ("design", "behaviour" or "other") and `severity` ("low", "medium" or "high").'),
    ...item('`url`, `title` and `window`: the page and the window it was seen in, with `device` (desktop, tablet or mobile).'),
    ...item(
      astro
        ? '`publishedAt`: when the site was last put online (deployed), as the person saw it; empty when it never was.'
        : '`publishedAt`: when the site was last published, as the person saw it.',
    ),
    ...item(
      '`element`: what the note is about (`tag`, `selector`, `classes`, `attributes`, `text`, `html`, `rect`). ' +
        '`"kind": "area"` is an area: its `rect` in document pixels and `inside`, the selectors of what it covers. ' +
        '`"kind": "page"` is the whole page, no element.',
    ),
    ...item("`quenfold`: Quenfold's elements around it, closest first, with their attributes."),
    ...item(
      "`consoleErrors`: the page's errors in the two minutes before the note; `failedRequests`: the requests to " +
        "Quenfold's or Shopify's hosts that failed then (address without its query, status, error).",
    ),
    ...item(
      '`quenfoldScript`: "1.x" or "2.0", from the script\'s address. A site on the other version than the one ' +
        'its markup is built for has a configuration problem, not a defect.',
    ),
    ...item(
      '`status`, `resolution` and `replies`: the answer. A note the person reopened is "open" again and says why ' +
        'in its last reply: start from that.',
    ),
    '',
    '## How to answer',
    '',
    'Change only `status`, `resolution` and `replies`, leave the rest unchanged, and keep the file valid JSON:',
    '',
    '```json',
    JSON.stringify(EXAMPLE, null, 2),
    '```',
    '',
    ...item(
      '`status` is "resolved" when you fixed it on the site and "rejected" when you left the site unchanged (it ' +
        "works as it should, it needs the person, or the cause isn't the site's, the store's data included).",
    ),
    ...item('`cause` is one of:'),
    ...subItem(
      (astro
        ? '"site": the site\'s own code in the Astro project, `astro/` in the site\'s folder, or its settings: ' +
          "pages, components, styles, attributes and Quenfold's options."
        : '"site": the site\'s own build or settings in Webflow: structure, classes, attributes, components, CMS ' + "and Quenfold's options.") +
        " By far the most common, even when it looks like Quenfold's script misbehaves.",
    ),
    ...subItem(
      '"store": the store\'s data in Shopify, changed by the person in the Shopify admin: a metaobject definition, ' +
        "an option value's image, a product's price or description, a pickup location, a Search & Discovery " +
        'filter. The site isn\'t touched: answer with "rejected" and say in `text` what the store needs and where ' +
        'in the admin.',
    ),
    ...subItem('"runtime": a defect in Quenfold\'s script itself.'),
    ...subItem('"annotate-skill": the `figma-annotate-quenfold` skill annotated the design wrong.'),
    ...subItem('"build-skill": the `figma-to-webflow-quenfold` skill built it wrong.'),
    ...subItem('"missing-feature": Quenfold can\'t do this yet: something to ask Quenfold for.'),
    ...item('`confidence`, from 0 to 1: Studio shows it beside the cause, and on it the person decides whether to send ' + 'the note to Quenfold.'),
    '',
    ...wrap(
      'Any cause but "site" or "store" needs evidence from what\'s public: Quenfold\'s documentation' +
        (astro ? ` (only its pages for Astro, ${ASTRO_DOCS}, never its pages for other kinds of site), ` : ', ') +
        "the `quenfold` MCP server, the skills' own instructions and the published page. Check the site's " +
        "configuration first, say so and keep the confidence low when it can't be ruled out, and never work " +
        "around a defect of Quenfold's script on the site.",
    ),
    '',
    ...wrap(astro ? ASTRO_CLOSING : WEBFLOW_CLOSING),
  ];
  return `${lines.join('\n')}\n`;
}

export const WEBFLOW_CLOSING = "Don't publish: the person publishes, then looks at the fix from Studio.";
export const ASTRO_CLOSING =
  "Don't deploy: the fix is in the project's code, and the person puts the site online from Studio's Deploy " +
  "section, then looks at the fix. Never say a fix is published or live: say it's fixed in the code.";
