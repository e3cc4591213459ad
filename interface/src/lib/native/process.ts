// The process plug-in.
import { invoke } from './bridge';

/** Ends the program through its normal shut-down (exit hooks run). */
export const exit = (code = 0) => invoke<null>('plugin:process|exit', { code });
/** Comes with the updater; fails until then. */
export const relaunch = () => invoke<null>('plugin:process|restart', {});
