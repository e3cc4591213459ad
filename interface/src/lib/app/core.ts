// The real core's wrappers, as the page is built on them.
import { fetch } from '$lib/native/http';
import { reviewBrowser } from '$lib/native/review';
import { WorkspaceFs } from '$lib/stores/workspace';
import type { Core } from './page.svelte';

/** `overlay` is the bundled overlay script the review browser injects. */
export const nativeCore = (overlay: string): Core => ({ fetch, fs: new WorkspaceFs(), browser: reviewBrowser(overlay) });
