// The deep-link plug-in: addresses of the app's scheme that opened the app
// or reached it while it runs (also from a second start of the program).
import { invoke, listen, type UnlistenFn } from './bridge';

export const NEW_URL_EVENT = 'deep-link://new-url';

/** The addresses the app was opened with, or null. */
export const getCurrent = () => invoke<string[] | null>('plugin:deep-link|get_current', {});

export const onOpenUrl = (handler: (urls: string[]) => void): Promise<UnlistenFn> =>
  listen<string[]>(NEW_URL_EVENT, (event) => handler(event.payload ?? []));
