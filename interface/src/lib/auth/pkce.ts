// Random values and the S256 code challenge of the sign-in (RFC 7636).

/** Standard base64 with "+" as "-", "/" as "_", and no "=". */
export function base64url(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** `count` bytes of the platform's cryptographic random source, as base64url. */
export function randomText(count: number): string {
  return base64url(crypto.getRandomValues(new Uint8Array(count)));
}

export async function codeChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

/** Base64url with or without padding, to UTF-8 text. */
export function decodeBase64url(text: string): string {
  const plain = text.replace(/-/g, '+').replace(/_/g, '/');
  const padded = plain + '='.repeat((4 - (plain.length % 4)) % 4);
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}
