// The process plug-in.
import { invoke } from './bridge';

/** Ends through the normal shut-down and starts the installed program again. */
export const relaunch = () => invoke<null>('plugin:process|restart', {});
