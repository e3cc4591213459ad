// The opener plug-in: addresses and files open with the desktop's default
// application. The core refuses what the grants do not allow with
// "Not allowed to open url <url>" or "Not allowed to open path <path>".
import { invoke } from './bridge';

/** args: {url}: an https, http://localhost, mailto: or tel: address. */
export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });

/** args: {path, app}: absolute path; `app` ("code") only for a workspace folder. */
export const openPath = (path: string, app?: string) => invoke<null>('plugin:opener|open_path', { path, app: app ?? null });

/** args: {path}: shows the file selected in the file manager (else opens its folder). */
export const revealItemInDir = (path: string) => invoke<null>('plugin:opener|reveal_item_in_dir', { path });
