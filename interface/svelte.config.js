import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The core embeds whatever lands in QUENFOLD_INTERFACE_OUT (default build/).
const out = process.env.QUENFOLD_INTERFACE_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    // Test support (fakes, fixtures, harnesses) lives outside src/: it never ships.
    alias: { $support: 'tests/support' },
    adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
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
