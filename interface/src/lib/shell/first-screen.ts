// The start-up screen's first frame, served in index.html so the window shows
// the orange band before any script has run; the mounted screen takes over
// and the root layout removes it.
export const FIRST_SCREEN_ID = 'first-screen';

export const FIRST_SCREEN =
  `<div id="${FIRST_SCREEN_ID}" aria-hidden="true" style="position:fixed;inset:0;` +
  'background:linear-gradient(180deg,#ff6d2f 0%,#fa5f1f 100%)">' +
  '<svg viewBox="0 0 24 24" width="22" height="22" style="position:absolute;left:24px;top:19px">' +
  '<rect x="1" y="1" width="22" height="22" rx="3" fill="#ffffff"/>' +
  '<path d="M7 7h10v10h-4v-3h3V8H8v8h3v1H7z" fill="#ff6d2f"/></svg></div>';

/** The mounted screen covers the first frame now: it goes. */
export function dropFirstScreen(): void {
  document.getElementById(FIRST_SCREEN_ID)?.remove();
}
