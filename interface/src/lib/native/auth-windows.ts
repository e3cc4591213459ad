// The core's sign-in window: it shows a remote page and hands the address
// of the app's scheme it is about to open back as an event, then closes.
import { invoke, listen, type UnlistenFn } from './bridge';

export const CALLBACK_EVENT = 'auth-window-callback';
export const CLOSED_EVENT = 'auth-window-closed';
/** The window's page could not load; the payload is the reason. */
export const FAILED_EVENT = 'sign-in-failed';

/** Refuses an address that isn't https; closes any earlier sign-in window. */
export const signInWindow = (url: string, scheme: string) => invoke<null>('sign_in_window', { url, scheme });

/** Closes every sign-in window without a "closed" event. */
export const signInWindowClose = () => invoke<null>('sign_in_window_close', {});

export const onSignInCallback = (handler: (url: string) => void): Promise<UnlistenFn> =>
  listen<string>(CALLBACK_EVENT, (event) => handler(event.payload));

export const onSignInWindowClosed = (handler: () => void): Promise<UnlistenFn> => listen<null>(CLOSED_EVENT, () => handler());

export const onSignInWindowFailed = (handler: (reason: string) => void): Promise<UnlistenFn> =>
  listen<string>(FAILED_EVENT, (event) => handler(event.payload));
