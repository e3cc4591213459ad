// The window's first frame is the start-up screen, drawn from index.html
// before any script runs. index.html is also the page of every address that
// has none of its own, where the router must see that address, so it stays
// the client-only shell and carries the start-up screen's build-time render
// as a still copy: not hydrated, hidden from assistive technology and from
// input, and removed once the interface has mounted over it. The start-up
// route's modules and styles are preloaded beside the shell's own.

export const FIRST_SCREEN_ID = 'first-screen';

const LINK = /<link href="\.?(\/_app\/[^"]+)" rel="(?:modulepreload|stylesheet)">/g;
const BODY = /<div style="display: contents">([\s\S]*?)<script>/;

/**
 * The shell page with the start-up screen's render (the prerendered "/"
 * page) built in.
 * @param {string} shell
 * @param {string} rendered
 * @returns {string}
 */
export function firstScreenPage(shell, rendered) {
  const markup = BODY.exec(rendered)?.[1];
  if (!markup?.trim()) throw new Error('The start-up screen was not rendered into its page: no markup before its script');
  const had = new Set(Array.from(shell.matchAll(LINK), (link) => link[1]));
  // The shell refers to the build's files by absolute paths, as any address may load it.
  const links = Array.from(rendered.matchAll(LINK))
    .filter((link) => !had.has(link[1]))
    .map((link) => link[0].replace('"./_app/', '"/_app/'));
  // Tests and tools find the screens by their data attributes: only the mounted screen has them.
  const still = markup.replace(/ data-[\w-]+="[^"]*"/g, '');
  const page = shell
    .replace(/(\s*)<\/head>/, (_, space) => `${links.map((link) => `\n\t\t${link}`).join('')}${space}</head>`)
    .replace(/<body([^>]*)>/, `<body$1><div id="${FIRST_SCREEN_ID}" aria-hidden="true" inert>${still}</div>`);
  if (!page.includes(`id="${FIRST_SCREEN_ID}"`)) throw new Error('The shell page has no body to put the start-up screen in');
  return page;
}

/** The mounted screen covers the still copy now: it goes. */
export function dropFirstScreen() {
  document.getElementById(FIRST_SCREEN_ID)?.remove();
}
