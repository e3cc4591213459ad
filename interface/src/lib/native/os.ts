// The os plug-in.
import { invoke } from './bridge';

export const platform = () => invoke<string>('plugin:os|platform', {});
export const arch = () => invoke<string>('plugin:os|arch', {});
export const hostname = () => invoke<string | null>('plugin:os|hostname', {});
