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
    prerender: {
      // The images come from the core's store, not from this build.
      handleHttpError: ({ path, message }) => {
        if (/^\/(favicon\.png|icons\/|tray\/)/.test(path)) return;
        throw new Error(message);
      },
    },
  },
};
