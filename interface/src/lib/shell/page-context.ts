// The page's objects reach its screens by context, set once by the route above them.
import { getContext } from 'svelte';

/** The object set for `key` above this component; a screen shown without it is a wiring mistake. */
export function required<T>(key: symbol): T {
  const found = getContext<T | undefined>(key);
  if (found === undefined) throw new Error(`No ${key.description} above this screen`);
  return found;
}
