// The process plug-in.
import { invoke } from './bridge';

/** Ends the program through its normal shut-down (exit hooks run). */
export const exit = (code = 0) => invoke<null>('plugin:process|exit', { code });
/** Ends through the normal shut-down and starts the installed program again. */
export const relaunch = () => invoke<null>('plugin:process|restart', {});
