import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { waitingQuestion, waitingWatcher } from './waiting';

const bytes = (text: string) => new TextEncoder().encode(text);
const PROMPT = '\x1b[1mDo you want to make this edit\r\n   to notes/a.md?\x1b[0m\r\n❯ 1. Yes\r\n  2. No\r\n\x1b[2mEsc to cancel\x1b[0m';

describe('waitingQuestion', () => {
  it.each([
    ['no prompt', 'Do you want to go on?', null],
    ['a question broken over two lines', 'Do you want to make this edit\n  to notes/a.md?\n Esc to cancel', 'Claude is asking you something'],
    ['a permission prompt, its spaces made one', 'do you want to \t run   this?\n ESC TO CANCEL', 'do you want to run this?'],
    ['a trust prompt', 'Do you trust the files in this folder?\nEnter to confirm · Esc to exit', 'Do you trust this folder?'],
    ['a short trust prompt', 'Trust this folder? enter to confirm', 'Do you trust this folder?'],
    ['something else', 'Pick a model\nEnter to confirm', 'Claude is asking you something'],
    ['a question too long', `Do you want to ${'x'.repeat(121)}?\nEsc to cancel`, 'Claude is asking you something'],
    ['a prompt more than 900 characters back', `Esc to cancel${' '.repeat(900)}`, null],
  ])('%s', (_, text, question) => {
    expect(waitingQuestion(text)).toBe(question);
  });
});

describe('waitingWatcher', () => {
  let seen: (string | null)[];
  beforeEach(() => {
    vi.useFakeTimers();
    seen = [];
  });
  afterEach(() => vi.useRealTimers());

  const watcher = () => waitingWatcher((q) => seen.push(q), 900);

  it('reports a question once after 900 ms of quiet, and none once it is gone', () => {
    const w = watcher();
    w.push(bytes('Do you want to run this?\r\nEsc to cancel'));
    vi.advanceTimersByTime(899);
    expect(seen).toEqual([]);
    w.push(bytes(' '));
    vi.advanceTimersByTime(899);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(['Do you want to run this?']);
    w.push(bytes('\x1b[2J'));
    vi.advanceTimersByTime(900);
    expect(seen).toEqual(['Do you want to run this?']);
    w.push(bytes(`\r\n${'·'.repeat(950)}`));
    vi.advanceTimersByTime(900);
    expect(seen).toEqual(['Do you want to run this?', null]);
    w.stop();
    expect(seen).toEqual(['Do you want to run this?', null]);
  });

  it('finds the trust question and reports none on stop', () => {
    const w = watcher();
    w.push(bytes('Do you trust the files in this folder?\r\n Enter to confirm'));
    vi.advanceTimersByTime(900);
    w.stop();
    vi.advanceTimersByTime(900);
    expect(seen).toEqual(['Do you trust this folder?', null]);
  });

  it('joins an escape and a UTF-8 character split across pushes', () => {
    const w = watcher();
    const all = bytes(`Do you want to use ✻ here?\r\n\x1b[2mEsc to cancel\x1b[0m`);
    const star = all.indexOf(0xe2);
    const esc = all.indexOf(0x1b);
    w.push(all.subarray(0, star + 1));
    w.push(all.subarray(star + 1, esc + 2));
    vi.advanceTimersByTime(900);
    w.push(all.subarray(esc + 2));
    vi.advanceTimersByTime(900);
    expect(seen).toEqual(['Do you want to use ✻ here?']);
  });

  it('reads a drawn permission prompt', () => {
    const w = watcher();
    w.push(bytes(PROMPT.replace('edit\r\n   to', 'edit to')));
    vi.advanceTimersByTime(900);
    expect(seen).toEqual(['Do you want to make this edit to notes/a.md?']);
  });

  it('finds a question at the end of a flood without a pause', () => {
    const w = watcher();
    const piece = bytes('\x1b[32mbuilding\x1b[0m ✻ step\r\n'.repeat(300));
    for (let sent = 0; sent < 2_000_000; sent += piece.length) w.push(piece);
    w.push(bytes(PROMPT));
    vi.advanceTimersByTime(900);
    expect(seen).toEqual(['Claude is asking you something']);
  });

  it('reports nothing when stopped before any question', () => {
    const w = watcher();
    w.push(bytes('plain output'));
    w.stop();
    vi.advanceTimersByTime(2000);
    expect(seen).toEqual([]);
  });
});
