import { afterEach, describe, expect, it } from 'vitest';
import { Channel, errorText, invoke, listen } from './bridge';
import { installFakeBridge, type FakeBridge } from '$support/fake-bridge';

let fake: FakeBridge | undefined;
afterEach(() => fake?.uninstall());

describe('native bridge wrappers', () => {
  it('passes arguments and channels and rejects with plain strings', async () => {
    fake = installFakeBridge({
      pty_open: (args, call) => {
        call.channel<string>('onOutput').send('aGk=');
        return 7;
      },
    });
    const seen: string[] = [];
    const onOutput = new Channel<string>((m) => seen.push(m));
    expect(await invoke<number>('pty_open', { cols: 80, rows: 24, onOutput })).toBe(7);
    await Promise.resolve();
    expect(seen).toEqual(['aGk=']);
    expect(fake.calls[0].args.onOutput).toEqual({ __channel__: onOutput.id });

    const failure = await invoke('nope').catch((e: unknown) => e);
    expect(failure).toBe('Command nope not found');
    expect(errorText(failure)).toBe('Command nope not found');
  });

  it('delivers events until unlistened', async () => {
    fake = installFakeBridge();
    const got: unknown[] = [];
    const unlisten = await listen<null>('app-reopen', (e) => got.push(e.payload));
    fake.emit('app-reopen', null);
    await unlisten();
    fake.emit('app-reopen', null);
    expect(got).toEqual([null]);
    expect(fake.listeners('app-reopen')).toBe(0);
  });

  it('says clearly when there is no core', () => {
    expect(() => invoke('git_log')).toThrow(/not running inside Quenfold Studio/);
  });
});
