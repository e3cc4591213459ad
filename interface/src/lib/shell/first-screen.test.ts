import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { FIRST_SCREEN_ID, firstScreenPage } from './first-screen.js';

const sha256 = (text: string) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;
const build = { fonts: [], sha256 };
// SvelteKit's start-up script, and the policy that lets it run by its hash.
const start = `{ const element = document.currentScript.parentElement; Promise.all([import("/start.js")]).then(([kit]) => { kit.start(element); }); }`;
// The two pages as the build writes them, cut down to what the merge reads.
const shell = `<html><head>
		<meta http-equiv="content-security-policy" content="script-src 'self' ${sha256(start)}">
\t\t<link href="/_app/immutable/entry/start.A.js" rel="modulepreload">
\t\t<link href="/_app/immutable/assets/0.A.css" rel="stylesheet">
  </head>
  <body data-sveltekit-preload-data="hover">
    <div style="display: contents"><script>${start}</script></div>
  </body></html>`;
const rendered = `<html><head>
\t\t<link href="./_app/immutable/entry/start.A.js" rel="modulepreload">
\t\t<link href="./_app/immutable/nodes/3.B.js" rel="modulepreload">
\t\t<link href="./_app/immutable/assets/0.A.css" rel="stylesheet">
\t\t<link href="./_app/immutable/assets/Band.C.css" rel="stylesheet">
  </head>
  <body><div style="display: contents"><div class="band" data-drag-region=""><section data-screen="startup">Hi</section></div>
  <script>hydrate()</script></div></body></html>`;

describe('the first screen in index.html', () => {
  it("adds the start-up route's styles once each, by absolute paths, before the shell's body, and no module", () => {
    const page = firstScreenPage(shell, rendered, build);
    const hrefs = Array.from(page.matchAll(/<link href="([^"]+)"/g), (m) => m[1]);
    expect(hrefs).toEqual(['/_app/immutable/assets/0.A.css', '/_app/immutable/assets/Band.C.css']);
    expect(page.indexOf('Band.C.css')).toBeLessThan(page.indexOf('</head>'));
  });

  it("preloads the fonts of the screen's text, as the style sheets load them", () => {
    const page = firstScreenPage(shell, rendered, { fonts: ['/_app/immutable/assets/Geist-Variable.D.woff2'], sha256 });
    expect(page).toContain('<link href="/_app/immutable/assets/Geist-Variable.D.woff2" rel="preload" as="font" type="font/woff2" crossorigin>');
    expect(page.indexOf('Geist-Variable.D.woff2')).toBeLessThan(page.indexOf('</head>'));
  });

  it('puts the render first in the body as a still copy the screens are not found in, and keeps the shell script', () => {
    const page = firstScreenPage(shell, rendered, build);
    expect(page).toContain(
      `<body data-sveltekit-preload-data="hover"><div id="${FIRST_SCREEN_ID}" aria-hidden="true" inert><div class="band"><section>Hi</section></div>\n  </div>`,
    );
    expect(page).not.toContain('data-screen');
    expect(page).not.toContain('hydrate()');
    expect(page).toContain('<script>{ const element = document.currentScript.parentElement; ');
  });

  it("starts the interface once the still copy has been drawn, preloading the shell's and the route's modules once each then, under a policy that names the new script", () => {
    const page = firstScreenPage(shell, rendered, build);
    const preload = `for (const href of ["/_app/immutable/entry/start.A.js","/_app/immutable/nodes/3.B.js"]) document.head.append(Object.assign(document.createElement('link'), { rel: 'modulepreload', href }));`;
    const later = `{ const element = document.currentScript.parentElement; addEventListener('load', () => { const after = (frames) => frames && !document.hidden ? requestAnimationFrame(() => after(frames - 1)) : setTimeout(() => { ${preload} return Promise.all([import("/start.js")]).then(([kit]) => { kit.start(element); }); }); after(3); }); }`;
    expect(page).toContain(`<script>${later}</script>`);
    expect(page).toContain(sha256(later));
    expect(page).not.toContain(sha256(start));
  });

  it('fails the build when a page is not as expected', () => {
    expect(() => firstScreenPage(shell, '<body><div style="display: contents"> <script>', build)).toThrow('not rendered');
    expect(() => firstScreenPage('<html></html>', rendered, build)).toThrow('no body');
    expect(() => firstScreenPage(shell.replace('Promise.all', 'Promise.any'), rendered, build)).toThrow('no start-up script');
    expect(() => firstScreenPage(shell.replace(sha256(start), "'none'"), rendered, build)).toThrow('no hash');
  });
});
