// Rendered once while the build writes the pages: index.html carries that
// render as the window's first frame (see $lib/shell/first-screen.js).
export const ssr = true;
export const prerender = true;
