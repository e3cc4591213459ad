// Whether the agent in a terminal waits for an answer: after a pause in the
// output, its last screenful is read for a permission or trust prompt.
import { splitOpenEscape, stripTerminalEscapes } from './escapes';

type QuestionCallback = (question: string | null) => void;

interface WaitingWatcher {
  push(bytes: Uint8Array): void;
  stop(): void;
}

const KEPT = 4000;
const TESTED = 900;
// Raw output held until the next pause, at most this much: a flood costs only
// holding its tail, and is decoded and stripped once, when it stops.
const RAW_KEPT = 256 * 1024;

export function waitingQuestion(kept: string): string | null {
  const tail = kept.slice(-TESTED);
  if (!/esc to cancel|enter to confirm/i.test(tail)) return null;
  if (/trust (?:the files in )?this folder/i.test(tail)) return 'Do you trust this folder?';
  const asked = /do you want to[^?\n]{0,120}\?/i.exec(tail);
  if (asked) return asked[0].replace(/\s+/g, ' ').trim();
  return 'Claude is asking you something';
}

export function waitingWatcher(onquestion: QuestionCallback, delay: number): WaitingWatcher {
  let decoder = new TextDecoder('utf-8');
  let raw: Uint8Array[] = [];
  let rawSize = 0;
  // Output was dropped from the front of `raw`: what is kept no longer joins it.
  let cut = false;
  let open = '';
  let kept = '';
  let reported: string | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;

  // Strips what came since, holding back an escape that is not complete yet.
  const settle = () => {
    if (cut) {
      decoder = new TextDecoder('utf-8');
      kept = open = '';
      cut = false;
    }
    const text = raw.map((bytes) => decoder.decode(bytes, { stream: true })).join('');
    raw = [];
    rawSize = 0;
    const [done, rest] = splitOpenEscape(open + text);
    open = rest;
    kept = (kept + stripTerminalEscapes(done)).slice(-KEPT);
  };

  const report = (question: string | null) => {
    if (question === reported) return;
    reported = question;
    onquestion(question);
  };

  return {
    push(bytes) {
      raw.push(bytes);
      rawSize += bytes.length;
      while (rawSize - raw[0].length >= RAW_KEPT) {
        rawSize -= raw.shift()!.length;
        cut = true;
      }
      clearTimeout(timer);
      timer = setTimeout(() => {
        settle();
        report(waitingQuestion(kept));
      }, delay);
    },
    stop() {
      clearTimeout(timer);
      timer = undefined;
      if (reported !== null) report(null);
    },
  };
}
