// The app plug-in: what the program is, from its built-in configuration.
import { invoke } from './bridge';

export const getVersion = () => invoke<string>('plugin:app|version', {});
export const getIdentifier = () => invoke<string>('plugin:app|identifier', {});
/** There is no Dock on Linux: this resolves and changes nothing. */
export const setDockVisibility = (visible: boolean) => invoke<null>('plugin:app|set_dock_visibility', { visible });
