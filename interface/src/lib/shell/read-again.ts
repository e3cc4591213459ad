// Reads again what a panel shows from the folder, which changes under it
// (a hand edit, a terminal): when the window gets the focus back and, with
// an interval, on that clock while the window has the focus. Never two reads
// at once: a turn that comes while one runs is dropped, the running read
// answers for it.

interface ReadAgainOptions {
  /** Also read every so many milliseconds while the window has the focus. */
  everyMs?: number;
  /** Read once at the start, too. */
  now?: boolean;
  /** Where the window's "focus" events come from. */
  events?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  hasFocus?: () => boolean;
}

/** Starts reading again; answers the stop. `read` reports its own failures. */
export function readAgain(read: () => Promise<unknown>, options: ReadAgainOptions = {}): () => void {
  const events = options.events ?? window;
  const hasFocus = options.hasFocus ?? (() => document.hasFocus());
  let running = false;
  let stopped = false;

  const turn = () => {
    if (running || stopped) return;
    running = true;
    read()
      .catch((error) => console.error("Couldn't read it again", error))
      .finally(() => (running = false));
  };
  const tick = () => {
    if (hasFocus()) turn();
  };

  events.addEventListener('focus', turn);
  const timer = options.everyMs === undefined ? undefined : setInterval(tick, options.everyMs);
  if (options.now) turn();
  return () => {
    stopped = true;
    events.removeEventListener('focus', turn);
    if (timer !== undefined) clearInterval(timer);
  };
}
