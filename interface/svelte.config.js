import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { firstScreenPage } from './src/lib/shell/first-screen.js';

// The core embeds whatever lands in QUENFOLD_INTERFACE_OUT (default build/).
const out = process.env.QUENFOLD_INTERFACE_OUT || 'build';
// The client-only shell is written here first, then becomes index.html with
// the start-up screen's render built in.
const SHELL = 'shell.html';

/** @param {import('@sveltejs/kit').Adapter} inner @returns {import('@sveltejs/kit').Adapter} */
function withFirstScreen(inner) {
  return {
    ...inner,
    async adapt(builder) {
      await inner.adapt(builder);
      const index = join(out, 'index.html');
      const assets = '_app/immutable/assets';
      const fonts = readdirSync(join(out, assets))
        .filter((name) => /^Geist-Variable\.[\w-]+\.woff2$/.test(name))
        .map((name) => `/${assets}/${name}`);
      const sha256 = (text) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;
      writeFileSync(index, firstScreenPage(readFileSync(join(out, SHELL), 'utf8'), readFileSync(index, 'utf8'), { fonts, sha256 }));
      rmSync(join(out, SHELL));
    },
  };
}

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    // Test support (fakes, fixtures, harnesses) lives outside src/: it never ships.
    alias: { $support: 'tests/support' },
    adapter: withFirstScreen(adapter({ pages: out, assets: out, fallback: SHELL, strict: true })),
    // The policy of every page; the core serves it as the page's header. The
    // hash of SvelteKit's inline start-up script is added to script-src.
    csp: {
      mode: 'hash',
      directives: {
        'default-src': ['self'],
        'script-src': ['self'],
        // app.html, style attributes and the terminal's own style element.
        'style-src': ['self', 'unsafe-inline'],
        // Screenshots and plan images are shown as blob: and data: addresses.
        'img-src': ['self', 'blob:', 'data:'],
        'font-src': ['self'],
        // Remote services go through the core's HTTP plug-in, never fetch().
        'connect-src': ['self'],
        'frame-src': ['none'],
        'object-src': ['none'],
        'base-uri': ['self'],
        'form-action': ['none'],
      },
    },
    prerender: {
      // The images come from the core's store, not from this build.
      handleHttpError: ({ path, message }) => {
        if (/^\/(favicon\.png|icons\/|tray\/)/.test(path)) return;
        throw new Error(message);
      },
    },
  },
};
