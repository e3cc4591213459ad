// Whether the agent in a terminal waits for an answer: after a pause in the
// output, its last screenful is read for a permission or trust prompt.
import { splitOpenEscape, stripTerminalEscapes } from './escapes';

export type QuestionCallback = (question: string | null) => void;

export interface WaitingWatcher {
  push(bytes: Uint8Array): void;
  stop(): void;
}

const KEPT = 4000;
const TESTED = 900;
// Output is stripped in pieces of about this size, so a flood stays cheap and bounded.
const PIECE = 65536;

export function waitingQuestion(kept: string): string | null {
  const tail = kept.slice(-TESTED);
  if (!/esc to cancel|enter to confirm/i.test(tail)) return null;
  if (/trust (?:the files in )?this folder/i.test(tail)) return 'Do you trust this folder?';
  const asked = /do you want to[^?\n]{0,120}\?/i.exec(tail);
  if (asked) return asked[0].replace(/\s+/g, ' ').trim();
  return 'Claude is asking you something';
}

export function waitingWatcher(onquestion: QuestionCallback, delay: number): WaitingWatcher {
  const decoder = new TextDecoder('utf-8');
  let pending: string[] = [];
  let pendingSize = 0;
  let open = '';
  let kept = '';
  let reported: string | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;

  // Strips what came since, holding back an escape that is not complete yet.
  const settle = () => {
    const [done, rest] = splitOpenEscape(open + pending.join(''));
    open = rest;
    pending = [];
    pendingSize = 0;
    kept = (kept + stripTerminalEscapes(done)).slice(-KEPT);
  };

  const report = (question: string | null) => {
    if (question === reported) return;
    reported = question;
    onquestion(question);
  };

  return {
    push(bytes) {
      const text = decoder.decode(bytes, { stream: true });
      pending.push(text);
      pendingSize += text.length;
      if (pendingSize > PIECE) settle();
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
