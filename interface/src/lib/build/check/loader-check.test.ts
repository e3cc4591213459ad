import { beforeAll, describe, expect, it } from 'vitest';
import { installDomParser } from '../../../../tests/support/test-site';
import { loaderVersion, quenfoldScripts, readLoader, SCRIPTS_LISTED } from './loader-check.svelte';

const OLD = 'https://cdn.quenfold.io/assets/quenfold.js';
const V2 = 'https://cdn.quenfold.io/assets/v2/loader.js';
const page = (...scripts: string[]) =>
  `<!doctype html><html><head>${scripts.map((s) => `<script src="${s}"></script>`).join('')}</head><body><p>Shop</p></body></html>`;

beforeAll(installDomParser);

describe('the scripts of a published page', () => {
  it.each([
    ['old and v2 together', page(OLD, V2), [OLD, V2], '2.0'],
    ['the old path alone', page(OLD), [OLD], '1.x'],
    ['a query and a fragment are cut', page(`${V2}?v=3`, `${OLD}#x`), [V2, OLD], '2.0'],
    ['the same script twice counts once', page(OLD, `${OLD}?cache=2`, OLD), [OLD], '1.x'],
    ['an address without its scheme', page('//cdn.quenfold.io/assets/v2/loader.js'), ['//cdn.quenfold.io/assets/v2/loader.js'], '2.0'],
    ['a Quenfold host outside the assets', page('https://quenfold.example/widget.js'), ['https://quenfold.example/widget.js'], null],
    [
      'other scripts, paths on the site and inline code',
      `${page('https://cdn.example/quenfold.js', '/quenfold/assets/v2/x.js', 'cdn.quenfold.io/assets/v2/x.js')}<script>var quenfold = "https://cdn.quenfold.io/assets/v2/a.js";</script>`,
      [],
      null,
    ],
    ['the host name in capitals', page('https://CDN.QUENFOLD.IO/assets/v2/loader.js'), ['https://CDN.QUENFOLD.IO/assets/v2/loader.js'], '2.0'],
  ])('%s', (_, html, scripts, version) => {
    const found = quenfoldScripts(html);
    expect(found).toEqual(scripts);
    expect(loaderVersion(found)).toBe(version);
  });

  it('lists five scripts and reads the version from all of them', async () => {
    const six = [1, 2, 3, 4, 5].map((n) => `https://cdn.quenfold.io/assets/s${n}.js`);
    const html = page(...six, V2);
    const served = (url: string) => Promise.resolve(new Response(url === 'https://shop.example/' ? html : '', { status: 200 }));
    const found = await readLoader(['https://shop.example', 'https://other.example'], { transport: served });
    expect(found).toEqual({ state: 'done', version: '2.0', scripts: six.slice(0, SCRIPTS_LISTED), url: 'https://shop.example/', error: '' });
    expect(found.scripts).not.toContain(V2);
  });
});
