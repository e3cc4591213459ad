// The window's first frame is the start-up screen, drawn from index.html
// before any script runs. index.html is also the page of every address that
// has none of its own, where the router must see that address, so it stays
// the client-only shell and carries the start-up screen's build-time render
// as a still copy: not hydrated, hidden from assistive technology and from
// input, and removed once the interface has mounted over it. The start-up
// route's styles are loaded beside the shell's own, and its text's font is
// preloaded: text in a font still loading is not drawn, and WebKit holds the
// first frame until the page has text or images to show. The modules of the
// shell and of the start-up route are preloaded only when the interface
// starts, all at once: the load event, and so the first frame, waited for
// them, and the frame needs none.

export const FIRST_SCREEN_ID = 'first-screen';

const LINK = /<link href="\.?(\/_app\/[^"]+)" rel="(modulepreload|stylesheet)">/g;
const MODULE_LINK = /\s*<link href="\/_app\/[^"]+" rel="modulepreload">/g;
const BODY = /<div style="display: contents">([\s\S]*?)<script>/;
const START = /<script>([\s\S]*?)<\/script>/;
const IMPORTS = 'Promise.all([';
const STARTED = '});';

/**
 * The shell page with the start-up screen's render (the prerendered "/"
 * page) built in.
 * @param {string} shell
 * @param {string} rendered
 * @param {{ fonts: string[], sha256: (text: string) => string }} build the build's paths
 *   of the fonts the screen's text is set in, and the policy's hash of a script's text
 * @returns {string}
 */
export function firstScreenPage(shell, rendered, { fonts, sha256 }) {
  const markup = BODY.exec(rendered)?.[1];
  if (!markup?.trim()) throw new Error('The start-up screen was not rendered into its page: no markup before its script');
  const shellLinks = Array.from(shell.matchAll(LINK));
  const had = new Set(shellLinks.map((link) => link[1]));
  const added = Array.from(rendered.matchAll(LINK)).filter((link) => !had.has(link[1]));
  const modules = [...shellLinks, ...added].filter((link) => link[2] === 'modulepreload').map((link) => link[1]);
  // The shell refers to the build's files by absolute paths, as any address may load it.
  const links = added
    .filter((link) => link[2] === 'stylesheet')
    .map((link) => link[0].replace('"./_app/', '"/_app/'))
    .concat(fonts.map((font) => `<link href="${font}" rel="preload" as="font" type="font/woff2" crossorigin>`));
  // Tests and tools find the screens by their data attributes: only the mounted screen has them.
  const still = markup.replace(/ data-[\w-]+="[^"]*"/g, '');
  const page = shell
    .replace(MODULE_LINK, '')
    .replace(/(\s*)<\/head>/, (_, space) => `${links.map((link) => `\n\t\t${link}`).join('')}${space}</head>`)
    .replace(/<body([^>]*)>/, `<body$1><div id="${FIRST_SCREEN_ID}" aria-hidden="true" inert>${still}</div>`);
  if (!page.includes(`id="${FIRST_SCREEN_ID}"`)) throw new Error('The shell page has no body to put the start-up screen in');
  return afterFirstFrame(page, modules, sha256);
}

// WebKit holds the first frame of a page with little text until the page has
// loaded, and the modules a page imports before then run first: the
// interface starts once the still copy has been drawn (a hidden page draws
// no frame: it starts at once). A frame's callback runs before WebKit has
// painted that frame, and the window shows it later still: started after one
// or two frames, the interface's start was already in the first frame the
// window showed, after three the still copy was on the screen first, with
// and without compositing. The policy's hash of the start-up script follows
// its new text.
const FRAMES_BEFORE_START = 3;
/**
 * @param {string} page
 * @param {string[]} modules the paths of the modules to preload as it starts
 * @param {(text: string) => string} sha256
 */
function afterFirstFrame(page, modules, sha256) {
  const script = START.exec(page)?.[1];
  const end = script?.lastIndexOf(STARTED) ?? -1;
  if (!script?.includes(IMPORTS) || end < 0) throw new Error('The shell page has no start-up script that imports the interface');
  const later =
    script
      .slice(0, end)
      .replace(
        IMPORTS,
        `addEventListener('load', () => { const after = (frames) => frames && !document.hidden ? requestAnimationFrame(() => after(frames - 1)) : setTimeout(() => { for (const href of ${JSON.stringify(modules)}) document.head.append(Object.assign(document.createElement('link'), { rel: 'modulepreload', href })); return ${IMPORTS}`,
      ) +
    `}); }); after(${FRAMES_BEFORE_START}); });` +
    script.slice(end + STARTED.length);
  if (!page.includes(sha256(script))) throw new Error("The shell page's policy has no hash of its start-up script");
  return page.replace(script, later).replace(sha256(script), sha256(later));
}

/** The mounted screen covers the still copy now: it goes. */
export function dropFirstScreen() {
  document.getElementById(FIRST_SCREEN_ID)?.remove();
}
