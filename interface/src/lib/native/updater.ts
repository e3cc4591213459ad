// The updater plug-in: the offered update, then its download and install
// with progress events. The core installs only what it fetched and verified.
import { Channel, invoke } from './bridge';

export interface Update {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string;
  rawJson: Record<string, unknown>;
}

export type DownloadEvent =
  { event: 'Started'; data: { contentLength: number | null } } | { event: 'Progress'; data: { chunkLength: number } } | { event: 'Finished' };

/** The update newer than this build, or null. */
export const check = () => invoke<Update | null>('plugin:updater|check', {});

/** Downloads, verifies the signature and replaces the program. */
export function downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<null> {
  return invoke<null>('plugin:updater|download_and_install', { onEvent: new Channel<DownloadEvent>(onEvent) });
}
