import { describe, expect, it } from 'vitest';
import { FIRST_SCREEN_ID, firstScreenPage } from './first-screen.js';

// The two pages as the build writes them, cut down to what the merge reads.
const shell = `<html><head>
\t\t<link href="/_app/immutable/entry/start.A.js" rel="modulepreload">
\t\t<link href="/_app/immutable/assets/0.A.css" rel="stylesheet">
  </head>
  <body data-sveltekit-preload-data="hover">
    <div style="display: contents"><script>start()</script></div>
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
  it("adds the start-up route's modules and styles once each, by absolute paths, before the shell's body", () => {
    const page = firstScreenPage(shell, rendered);
    const hrefs = Array.from(page.matchAll(/<link href="([^"]+)"/g), (m) => m[1]);
    expect(hrefs).toEqual([
      '/_app/immutable/entry/start.A.js',
      '/_app/immutable/assets/0.A.css',
      '/_app/immutable/nodes/3.B.js',
      '/_app/immutable/assets/Band.C.css',
    ]);
    expect(page.indexOf('Band.C.css')).toBeLessThan(page.indexOf('</head>'));
  });

  it('puts the render first in the body as a still copy the screens are not found in, and keeps the shell script', () => {
    const page = firstScreenPage(shell, rendered);
    expect(page).toContain(
      `<body data-sveltekit-preload-data="hover"><div id="${FIRST_SCREEN_ID}" aria-hidden="true" inert><div class="band"><section>Hi</section></div>\n  </div>`,
    );
    expect(page).not.toContain('data-screen');
    expect(page).not.toContain('hydrate()');
    expect(page).toContain('<script>start()</script>');
  });

  it('fails the build when a page is not as expected', () => {
    expect(() => firstScreenPage(shell, '<body><div style="display: contents"> <script>')).toThrow('not rendered');
    expect(() => firstScreenPage('<html></html>', rendered)).toThrow('no body');
  });
});
