// Keeps a token's requests inside Webflow's per-minute bucket instead of
// running into 429s. Every answer says the bucket ("X-RateLimit-Limit") and
// what is left of it ("X-RateLimit-Remaining"); a request goes at once while
// something is left, else it waits until one of this client's own requests
// that the bucket counted leaves the last minute, or until a minute after the
// bucket last spoke, when all it counted then has left. Another client on the
// same token can still use up the bucket: its 429s are retried by the request
// routine as before.
import type { Clock } from './transport';

const WINDOW_MS = 60_000;
// The service counts a request when it arrives, a little after we sent it.
const MARGIN_MS = 100;

interface Sent {
  seq: number;
  sentAt: number;
  /** When its answer came: it reached the bucket before that. */
  answeredAt?: number;
  /** Refused (429) or never answered: the bucket may not hold it, so its leaving frees nothing. */
  uncounted?: true;
}

export class RatePacer {
  #limit = 0;
  #remaining = 0;
  #known = false;
  /** The request whose answer is the latest word on the bucket. */
  #reportedSeq = 0;
  #reportedAt = 0;
  /**
   * Sent before the request that last reported but not answered when it did:
   * it may have reached the service after that one, so the report may not
   * count it.
   */
  #unsure = new Set<number>();
  #sent: Sent[] = [];
  #nextSeq = 1;
  #turn: Promise<unknown> = Promise.resolve();

  /** Waits for room in the bucket; answers the request's number for `answered`. */
  take(clock: Clock): Promise<number> {
    const turn = this.#turn.then(async () => {
      for (let wait = this.#waitFor(clock.now()); wait > 0; wait = this.#waitFor(clock.now())) await clock.sleep(wait);
      const seq = this.#nextSeq++;
      this.#sent.push({ seq, sentAt: clock.now() });
      return seq;
    });
    this.#turn = turn.catch(() => {});
    return turn;
  }

  /** What an answer said about the bucket; answers without both headers say nothing. */
  answered(seq: number, headers: Headers, clock: Clock): void {
    const at = clock.now();
    const sent = this.#sent.find((s) => s.seq === seq);
    if (sent) sent.answeredAt = at;
    const limit = Number(headers.get('x-ratelimit-limit') ?? undefined);
    const remaining = Number(headers.get('x-ratelimit-remaining') ?? undefined);
    if (!(limit > 0) || !Number.isFinite(remaining) || seq < this.#reportedSeq) return;
    this.#known = true;
    this.#limit = limit;
    this.#remaining = Math.max(0, remaining);
    this.#reportedSeq = seq;
    this.#reportedAt = at;
    this.#unsure = new Set(this.#sent.filter((s) => s.seq < seq && s.answeredAt === undefined && !s.uncounted).map((s) => s.seq));
    this.#sent = this.#sent.filter((s) => s.seq > seq || s.sentAt > at - WINDOW_MS);
  }

  /** A request the bucket refused (429) or that got no answer: it may never have been counted. */
  uncounted(seq: number): void {
    const sent = this.#sent.find((s) => s.seq === seq);
    if (sent) sent.uncounted = true;
  }

  /** How long the next request must wait, 0 when it may go now. */
  #waitFor(now: number): number {
    if (!this.#known) return 0;
    const since = this.#sent.filter((s) => s.seq > this.#reportedSeq || (this.#unsure.has(s.seq) && !s.uncounted)).length;
    const renewed = this.#reportedAt + WINDOW_MS + MARGIN_MS;
    // A minute after the bucket last spoke, only what was sent since can be in it.
    if (now >= renewed) return this.#limit - since >= 1 ? 0 : WINDOW_MS / this.#limit;
    // Ours that the bucket surely held when it last spoke: each frees one a minute after its answer,
    // by when it has surely left. One sent a minute before the report may have left already when
    // it was made, however late its answer came.
    const leaves = this.#sent
      .filter((s) => !s.uncounted && s.seq <= this.#reportedSeq && s.sentAt > this.#reportedAt - WINDOW_MS)
      .flatMap((s) => (s.answeredAt === undefined ? [] : [s.answeredAt + WINDOW_MS + MARGIN_MS]));
    const left = leaves.filter((at) => at <= now).length;
    if (this.#remaining - since + left >= 1) return 0;
    const next = Math.min(renewed, ...leaves.filter((at) => at > now));
    return next - now;
  }
}

const pacers = new Map<string, RatePacer>();

/** The one pacer of a token at an address: every client of that token shares its bucket. */
export function pacerFor(apiBase: string, token: string): RatePacer {
  const key = `${apiBase}\n${token}`;
  let pacer = pacers.get(key);
  if (!pacer) pacers.set(key, (pacer = new RatePacer()));
  return pacer;
}
