import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readAgain } from './read-again';

let focused: boolean;
let events: EventTarget;
let reads: number;
let finish: (() => void) | null;

// A read that stays open until the test finishes it.
const read = () => {
  reads += 1;
  return new Promise<void>((resolve) => (finish = resolve));
};
const settle = async () => {
  finish?.();
  finish = null;
  await Promise.resolve();
  await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  focused = true;
  events = new EventTarget();
  reads = 0;
  finish = null;
});
afterEach(() => vi.useRealTimers());

describe('reading again', () => {
  it('reads on the clock only while the window has the focus, and on each focus', async () => {
    const stop = readAgain(read, { everyMs: 5_000, events, hasFocus: () => focused });
    expect(reads).toBe(0);
    vi.advanceTimersByTime(4_999);
    expect(reads).toBe(0);
    vi.advanceTimersByTime(1);
    expect(reads).toBe(1);
    await settle();

    focused = false;
    vi.advanceTimersByTime(15_000);
    expect(reads).toBe(1);
    focused = true;
    events.dispatchEvent(new Event('focus'));
    expect(reads).toBe(2);
    await settle();

    stop();
    vi.advanceTimersByTime(15_000);
    events.dispatchEvent(new Event('focus'));
    expect(reads).toBe(2);
  });

  it('never starts a read while one runs', async () => {
    readAgain(read, { now: true, everyMs: 5_000, events, hasFocus: () => focused });
    expect(reads).toBe(1);
    vi.advanceTimersByTime(20_000);
    events.dispatchEvent(new Event('focus'));
    expect(reads).toBe(1);
    await settle();
    events.dispatchEvent(new Event('focus'));
    expect(reads).toBe(2);
  });

  it('goes on after a failed read', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let calls = 0;
    readAgain(() => (calls++, Promise.reject(new Error('git is gone'))), { now: true, events, hasFocus: () => focused });
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    events.dispatchEvent(new Event('focus'));
    expect(calls).toBe(2);
    await vi.waitFor(() => expect(error).toHaveBeenCalledTimes(2));
    error.mockRestore();
  });

  it('without an interval reads on focus only', () => {
    readAgain(read, { events, hasFocus: () => focused });
    vi.advanceTimersByTime(60_000);
    expect(reads).toBe(0);
    events.dispatchEvent(new Event('focus'));
    expect(reads).toBe(1);
  });
});
