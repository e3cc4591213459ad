// How a built script goes on the site, and the dev loader that puts the
// development server's code there instead: pure functions of their inputs.
import { loaderKey } from '$lib/agent/script-texts';

/** Scripts of this many characters or fewer go inline. */
export const INLINE_LIMIT = 10_000;

type Delivery = { kind: 'embed'; snippet: string } | { kind: 'host'; policy: string };

export const isInline = (characters: number) => characters <= INLINE_LIMIT;

function embedSnippet(script: string): string {
  // "<\/" keeps the tag's own letters: in a script string it still reads as "</".
  return `<script type="module">\n${script.replace(/<\/(script)/gi, '<\\/$1').trimEnd()}\n</script>`;
}

export function corsPolicy(origins: readonly string[]): string {
  return JSON.stringify(
    [{ AllowedOrigins: [...origins], AllowedMethods: ['GET', 'HEAD'], AllowedHeaders: ['*'], MaxAgeSeconds: 86400 }],
    null,
    2,
  );
}

export function delivery(script: string, origins: readonly string[]): Delivery {
  return isInline(script.length) ? { kind: 'embed', snippet: embedSnippet(script) } : { kind: 'host', policy: corsPolicy(origins) };
}

/** The tag of a hosted script; the address is the user's and is quoted as an attribute. */
export const hostedTag = (address: string) => `<script type="module" src="${address.trim().replaceAll('&', '&amp;').replaceAll('"', '&quot;')}"></script>`;

export const devAddress = (port: number) => `https://localhost:${port}`;
const devEntry = (port: number) => `${devAddress(port)}/src/main.ts`;

/**
 * The loader for the staging site's custom code. Any script on that site can
 * write local storage, so only a development server on this computer loads;
 * the address is parsed, so "https://localhost:@elsewhere" is not one.
 */
export function devLoader(slug: string): string {
  const key = JSON.stringify(loaderKey(slug));
  return [
    '<script type="module">',
    `  const dev = localStorage.getItem(${key});`,
    '  if (dev && dev.startsWith("https://localhost:")) {',
    '    const url = new URL(dev);',
    '    if (url.hostname === "localhost" && !url.username && !url.password) import(url.href);',
    '  }',
    '</script>',
  ].join('\n');
}

/** The console line that points the loader at the development server. */
export const devLoaderLine = (slug: string, port: number) =>
  `localStorage.setItem(${JSON.stringify(loaderKey(slug))}, ${JSON.stringify(devEntry(port))})`;
