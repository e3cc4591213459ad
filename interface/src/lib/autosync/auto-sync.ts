// Auto-sync of every ready site: the window and Dock icon hidden, a tray
// icon to stop it, and one runner per site, started 30 s apart. A desktop
// that shows no tray icons keeps the window open instead, to stop it there.
import { setDockVisibility } from '$lib/native/app';
import { listen, type UnlistenFn } from '$lib/native/bridge';
import { isPermissionGranted, requestPermission, sendNotification } from '$lib/native/notification';
import { TrayIcon } from '$lib/native/tray';
import * as appWindow from '$lib/native/window';
import type { Site } from '$lib/sites/site.svelte';
import type { WebflowClient } from '$lib/services/webflow';
import { createAutoSyncRunner, DEFAULT_INTERVAL_MINUTES, type AutoSyncRunner, type NotifyMode, type RunnerDeps } from './runner.svelte';

export const TRAY_ID = 'auto-sync-global';
export const TRAY_TOOLTIP = 'Quenfold auto-sync is on. Click to stop and open the app.';
const isMac = () => typeof navigator !== 'undefined' && /Mac/.test(navigator.platform ?? '');

/** What auto-sync takes of the site registry. */
export interface AutoSyncRegistry {
  readonly autoSyncSites: readonly Site[];
  readonly notificationMode: NotifyMode;
  readonly sites: readonly Site[];
}

interface AutoSync {
  readonly runners: readonly AutoSyncRunner[];
  /** The ids of the sites it syncs. */
  readonly siteIds: readonly string[];
  /** No tray icon could be shown: the window stays, and stops it. */
  readonly trayless: boolean;
  /** Settles once stopped. */
  readonly stopped: Promise<void>;
  /** Stops everything and brings the window back; a second call does nothing. */
  stop(): Promise<void>;
  /** Settles when every runner's first turn has ended (or it was stopped before it). */
  readonly started: Promise<void>;
}

async function setDockVisible(visible: boolean): Promise<void> {
  try {
    await setDockVisibility(visible);
  } catch (error) {
    console.error('Could not change the Dock icon', error);
  }
}

/** Removes a tray icon an earlier run of the program left, showing the window again. */
export async function clearLeftoverTray(): Promise<void> {
  try {
    const tray = await TrayIcon.getById(TRAY_ID);
    if (!tray) return;
    await tray.close();
    await setDockVisible(true);
    await appWindow.show();
  } catch (error) {
    console.error('Could not clear a leftover tray icon', error);
  }
}

async function mayNotify(): Promise<boolean> {
  try {
    return (await isPermissionGranted()) || (await requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

const quiet = async (step: () => Promise<unknown>, what: string) => {
  try {
    await step();
  } catch (error) {
    console.error(what, error);
  }
};

/** Starts auto-sync; null when no site is for it. */
export async function startAutoSync(registry: AutoSyncRegistry, deps: RunnerDeps): Promise<AutoSync | null> {
  const sites = registry.autoSyncSites.filter((s): s is Site & { wfSite: WebflowClient } => s.wfSite !== null);
  if (sites.length === 0) return null;
  const mode = registry.notificationMode;
  const runners = sites.map((s) => createAutoSyncRunner(s.storefrontToken, s.domain, s.wfSite, s.name, mode, DEFAULT_INTERVAL_MINUTES, deps));

  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  let tray: TrayIcon | null = null;
  let ended: () => void = () => {};
  const whenStopped = new Promise<void>((resolve) => (ended = resolve));
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    ended();
    for (const r of runners) r.disableAutoSyncGlobal();
    await quiet(async () => unlisten?.(), 'Could not stop listening for a second start');
    await quiet(async () => tray?.close(), 'Could not close the tray icon');
    await setDockVisible(true);
    await quiet(appWindow.show, 'Could not show the window');
    await quiet(appWindow.setFocus, 'Could not focus the window');
  };

  await TrayIcon.removeById(TRAY_ID).catch(() => undefined);
  try {
    tray = await TrayIcon.new({
      id: TRAY_ID,
      icon: isMac() ? '/tray/template.png' : '/tray/color.png',
      iconAsTemplate: isMac(),
      tooltip: TRAY_TOOLTIP,
      action: (event) => {
        if (event.type === 'Click' && event.button === 'Left' && event.buttonState === 'Up') void stop();
      },
    });
  } catch (error) {
    // The desktop's own words (D-Bus) are for the log, not the merchant.
    console.warn('No tray icon: auto-sync runs with the window open', error);
  }
  const trayless = tray === null;
  const siteIds = sites.map((s) => s.id);
  unlisten = await listen('app-reopen', () => void stop());
  // A click that came while listening began found nothing to stop listening to.
  if (stopped) {
    await quiet(async () => unlisten?.(), 'Could not stop listening for a second start');
    return { runners, siteIds, trayless, stop, stopped: whenStopped, started: Promise.resolve() };
  }
  const started = Promise.all(runners.map((r, i) => r.enableAutoSyncGlobal(i, DEFAULT_INTERVAL_MINUTES, mode))).then(() => undefined);

  if (!trayless) {
    await appWindow.hide();
    await setDockVisible(false);
  }
  if (await mayNotify()) {
    const names = sites.map((s) => s.name).join(', ');
    await quiet(
      () => sendNotification({ title: 'Auto-sync is on', body: `Syncing every 5 minutes: ${names}. ${stopHint(trayless)}` }),
      'Could not send a notification',
    );
  }
  return { runners, siteIds, trayless, stop, stopped: whenStopped, started };
}

/** How the merchant stops auto-sync, for its notifications. */
const stopHint = (trayless: boolean) => (trayless ? 'Open Quenfold Studio to stop.' : 'Click the tray icon to stop.');
