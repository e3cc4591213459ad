// Talking to Studio: messages go out through the binding; a question waits
// for Studio's answer through `answer`, or fails after a while.
import { BINDING, NO_ANSWER, QUESTION_MS, type PageMessage, type StudioCalls } from '$lib/review/overlay-protocol';

type Scope = typeof globalThis & { __studio?: StudioCalls; [BINDING]?: (payload: string) => void };
export const scope = globalThis as Scope;

type DistributiveOmit<T, K extends PropertyKey> = T extends unknown ? Omit<T, K> : never;
type Question = DistributiveOmit<Exclude<PageMessage, { kind: 'ready' }>, 'id'>;

export interface Channel {
  send(message: PageMessage): void;
  ask<T>(message: Question): Promise<T>;
  answer: StudioCalls['answer'];
}

export function channel(): Channel {
  const waitingQuestions = new Map<number, { resolve(value: unknown): void; reject(error: Error): void; timer: number }>();
  let counter = 1;

  function send(message: PageMessage): void {
    try {
      scope[BINDING]?.(JSON.stringify(message));
    } catch {
      // The page outlived its review.
    }
  }

  function ask<T>(message: Question): Promise<T> {
    const id = counter++;
    return new Promise<T>((resolve, reject) => {
      const timer = window.setTimeout(() => {
        waitingQuestions.delete(id);
        reject(new Error(NO_ANSWER));
      }, QUESTION_MS);
      waitingQuestions.set(id, { resolve: resolve as (value: unknown) => void, reject, timer });
      send({ ...message, id } as PageMessage);
    });
  }

  function answer(id: number, ok: boolean, value: unknown): void {
    const question = waitingQuestions.get(id);
    if (!question) return;
    waitingQuestions.delete(id);
    window.clearTimeout(question.timer);
    if (ok) question.resolve(value);
    else question.reject(new Error(String(value)));
  }

  return { send, ask, answer };
}
