// A client-side app inside the desktop window: nothing renders on a server.
export const ssr = false;
export const prerender = true;
