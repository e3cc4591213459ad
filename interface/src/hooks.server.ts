// Runs only while the build writes the pages: the fallback page is the one
// the main window opens at "/", the start-up screen.
import type { Handle } from '@sveltejs/kit';
import { FIRST_SCREEN } from '$lib/shell/first-screen';

export const handle: Handle = ({ event, resolve }) =>
  resolve(event, {
    transformPageChunk: ({ html }) =>
      event.url.pathname === '/[fallback]' ? html.replace(/<body([^>]*)>/, `<body$1>${FIRST_SCREEN}`) : html,
  });
