import type { Site } from '$lib/sites/site.svelte';

export async function syncNow(_site: Site): Promise<void> {}

export function setupMark(_site: Site): 'setup' | null {
  return null;
}

export function syncMark(_site: Site): 'on' | 'bad' | null {
  return null;
}
