// What the Iterate section and its watch take of the page: the review and its
// session, set once by the route above them, and the stores they follow.
import type { ClaudeCode } from '$lib/agent/claude-code.svelte';
import { required } from '$lib/shell/page-context';
import type { SiteSyncModel } from '$lib/sync/model.svelte';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import type { ReviewPage } from '../review-page.svelte';
import type { IterateSession } from '../session.svelte';

export interface ReviewScreens {
  iterateSession: IterateSession;
  reviewPage: ReviewPage;
  claudeCode: ClaudeCode;
  syncModel: Pick<SiteSyncModel, 'wfSite'>;
  terminals: Terminals;
}

export const REVIEW_SCREENS = Symbol('review screens');

export const useReviewScreens = (): ReviewScreens => required<ReviewScreens>(REVIEW_SCREENS);
