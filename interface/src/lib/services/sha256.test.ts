import { describe, expect, it } from 'vitest';
import { Sha256 } from './sha256';

async function webCryptoHex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

describe('Sha256', () => {
  it('gives the known digests of the empty text and "abc"', () => {
    expect(new Sha256().hex()).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(new Sha256().update(new TextEncoder().encode('abc')).hex()).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });

  // Lengths around the 64-byte block and the 56-byte padding edge, fed in uneven pieces.
  it.each([1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 100_003])('equals Web Crypto for %i bytes in pieces', async (length) => {
    const bytes = new Uint8Array(length).map((_, i) => (i * 131 + 7) & 0xff);
    const hash = new Sha256();
    for (let at = 0, step = 1; at < length; at += step, step = ((step * 7 + 3) % 97) + 1) hash.update(bytes.subarray(at, at + step));
    expect(hash.hex()).toBe(await webCryptoHex(bytes));
  });
});
