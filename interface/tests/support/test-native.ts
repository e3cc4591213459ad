// For the sign-in tests: the fake core (files in a temporary folder, the
// HTTP plug-in over a fetch that trusts the test CA, token protection with a
// key of the test's own), the sign-in window and deep-link commands recorded.
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { installFakeNative, type FakeNative } from './fake-native';
import { fakeHttpHandlers } from './fake-http';
import { testTransport } from './test-support';

const MARK = Buffer.from('QFSEAL');

export function protectionHandlers() {
  const key = randomBytes(32);
  return {
    'plugin:secrets|protect': (args: Record<string, unknown>) => {
      const iv = randomBytes(12);
      const cipher = createCipheriv('aes-256-gcm', key, iv);
      const sealed = Buffer.concat([cipher.update(String(args.text), 'utf8'), cipher.final()]);
      return Buffer.concat([MARK, iv, sealed, cipher.getAuthTag()]).toString('base64');
    },
    'plugin:secrets|unprotect': (args: Record<string, unknown>) => {
      const bytes = Buffer.from(String(args.data), 'base64');
      const iv = bytes.subarray(6, 18);
      const decipher = createDecipheriv('aes-256-gcm', key, iv);
      decipher.setAuthTag(bytes.subarray(bytes.length - 16));
      return Buffer.concat([decipher.update(bytes.subarray(18, bytes.length - 16)), decipher.final()]).toString('utf8');
    },
  };
}

export interface AuthNative extends FakeNative {
  /** What `plugin:deep-link|get_current` answers. */
  launchUrls: string[] | null;
}

export function installAuthNative(): AuthNative {
  const native = installFakeNative({
    ...fakeHttpHandlers(testTransport()),
    ...protectionHandlers(),
    sign_in_window: () => null,
    sign_in_window_close: () => null,
    'plugin:opener|open_url': () => null,
    'plugin:deep-link|get_current': () => found.launchUrls,
  }) as AuthNative;
  const found = native;
  found.launchUrls = null;
  return found;
}
