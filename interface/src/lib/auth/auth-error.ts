// Every failure of the sign-in: a fixed code, the merchant's text, and a
// technical detail that only goes to the log.
export const AUTH_ERROR_TEXTS = {
  BROWSER_OPEN_FAILED: "We couldn't open your browser. Copy the sign-in link and open it yourself.",
  SCHEME_NOT_REGISTERED:
    "This installation can't receive the sign-in link back from your browser. Reinstall the app, or paste the link manually below.",
  TIMEOUT: "We didn't hear back from your browser. Try again, or paste the link you were sent to.",
  OAUTH_DENIED: "Sign-in was cancelled. You can try again whenever you're ready.",
  OAUTH_ERROR: 'Shopify rejected the sign-in request. This usually means the app is misconfigured — please contact support.',
  STATE_MISMATCH: "The sign-in link didn't match this app's request, so we stopped for your security. Please start again.",
  STATE_EXPIRED: 'That sign-in link has expired. Please start again.',
  NONCE_MISMATCH: "We couldn't verify Shopify's response, so we stopped for your security. Please start again.",
  CODE_EXCHANGE_FAILED: 'That sign-in link was already used or has expired. Please start again.',
  CLIENT_MISCONFIGURED: "The app's Shopify configuration is invalid. Please contact support.",
  NETWORK_UNAVAILABLE: "We can't reach Shopify. Check your internet connection and try again.",
  SHOPIFY_UNAVAILABLE: 'Shopify is having trouble right now. Please try again in a minute.',
  // The sign-in window's page could not load.
  SIGN_IN_PAGE_UNREACHABLE: "Couldn't reach Shopify. Try again when you're online.",
  // Also what a sign-in shows when its token is stored but the account lookup fails.
  NO_CUSTOMER_RECORD:
    "You're signed in, but we couldn't load your Quenfold account. Restart Studio to try again, or contact support if this keeps happening.",
  SESSION_EXPIRED: 'Your session has expired. Please sign in again.',
} as const;

type AuthErrorCode = keyof typeof AUTH_ERROR_TEXTS;

const TRANSIENT: readonly AuthErrorCode[] = ['NETWORK_UNAVAILABLE', 'SHOPIFY_UNAVAILABLE', 'SIGN_IN_PAGE_UNREACHABLE', 'TIMEOUT'];
const PASTE_RECOVERABLE: readonly AuthErrorCode[] = ['TIMEOUT', 'SCHEME_NOT_REGISTERED', 'BROWSER_OPEN_FAILED'];

export class AuthError extends Error {
  override readonly name = 'AuthError';
  readonly code: AuthErrorCode;
  readonly detail?: string;

  constructor(code: AuthErrorCode, detail?: string) {
    super(AUTH_ERROR_TEXTS[code]);
    this.code = code;
    this.detail = detail;
  }

  get isTransient(): boolean {
    return TRANSIENT.includes(this.code);
  }

  get canRecoverByPastingLink(): boolean {
    return PASTE_RECOVERABLE.includes(this.code);
  }
}
