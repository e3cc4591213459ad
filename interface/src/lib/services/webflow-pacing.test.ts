import { describe, expect, it } from 'vitest';
import type { Clock } from './transport';
import { RatePacer } from './webflow-pacing';

// A clock that only moves when someone sleeps.
function virtualClock() {
  let now = 0;
  const clock: Clock = {
    now: () => now,
    sleep: async (ms) => void (now += ms),
    after: () => () => {},
  };
  return { clock, advance: (ms: number) => void (now += ms) };
}

// A sliding one-minute bucket of `limit`, as the Webflow fake keeps it.
function bucket(limit: number, clock: Clock) {
  const hits: number[] = [];
  let refused = 0;
  return {
    get refused() {
      return refused;
    },
    /** Another client's request. */
    other(): void {
      hits.push(clock.now());
    },
    hit(): Headers {
      const at = clock.now();
      while (hits.length && at - hits[0] >= 60_000) hits.shift();
      if (hits.length >= limit) refused++;
      else hits.push(at);
      return new Headers({ 'x-ratelimit-limit': String(limit), 'x-ratelimit-remaining': String(limit - hits.length) });
    },
  };
}

describe('RatePacer', () => {
  it.each([60, 120])('keeps %i a minute inside the bucket at the rate-limit floor', async (limit) => {
    const { clock, advance } = virtualClock();
    const service = bucket(limit, clock);
    const pacer = new RatePacer();
    const requests = limit * 5;
    for (let i = 0; i < requests; i++) {
      const seq = await pacer.take(clock);
      advance(20);
      pacer.answered(seq, service.hit(), clock);
    }
    expect(service.refused).toBe(0);
    // The first minute's bucket is full; each later minute gives `limit` more.
    const floor = ((requests - limit) / limit) * 60_000;
    expect(clock.now()).toBeGreaterThanOrEqual(floor);
    expect(clock.now()).toBeLessThanOrEqual(floor * 1.05);
  });

  it('goes at once until the service has said something', async () => {
    const { clock } = virtualClock();
    const pacer = new RatePacer();
    for (let i = 0; i < 10; i++) pacer.answered(await pacer.take(clock), new Headers(), clock);
    expect(clock.now()).toBe(0);
  });

  it('counts requests still on their way against what is left', async () => {
    const { clock } = virtualClock();
    const pacer = new RatePacer();
    const first = await pacer.take(clock);
    pacer.answered(first, new Headers({ 'x-ratelimit-limit': '60', 'x-ratelimit-remaining': '2' }), clock);
    await Promise.all([pacer.take(clock), pacer.take(clock)]);
    expect(clock.now()).toBe(0);
    await pacer.take(clock);
    // The third must wait for the first to leave the minute.
    expect(clock.now()).toBeGreaterThanOrEqual(60_000);
  });

  it('frees nothing when a request the bucket never counted leaves the minute', async () => {
    const { clock, advance } = virtualClock();
    const service = bucket(10, clock);
    const pacer = new RatePacer();
    // Lost on the way: no answer, and the service never saw it.
    pacer.uncounted(await pacer.take(clock));
    advance(10_000);
    for (let i = 0; i < 10; i++) pacer.answered(await pacer.take(clock), service.hit(), clock);
    const seq = await pacer.take(clock);
    // Not when the lost one would have left the minute, but when the first counted one does.
    expect(clock.now()).toBeGreaterThanOrEqual(70_000);
    pacer.answered(seq, service.hit(), clock);
    expect(service.refused).toBe(0);
  });

  it('goes again a minute after the bucket last spoke when another client had used it up', async () => {
    const { clock } = virtualClock();
    const service = bucket(10, clock);
    const pacer = new RatePacer();
    for (let i = 0; i < 10; i++) service.other();
    const first = await pacer.take(clock);
    pacer.answered(first, service.hit(), clock);
    pacer.uncounted(first);
    expect(service.refused).toBe(1);
    for (let i = 0; i < 10; i++) pacer.answered(await pacer.take(clock), service.hit(), clock);
    expect(service.refused).toBe(1);
    expect(clock.now()).toBeGreaterThanOrEqual(60_000);
    expect(clock.now()).toBeLessThan(61_000);
  });

  it('counts a request that a later one overtook on the way against what the later one reported', async () => {
    const { clock } = virtualClock();
    const service = bucket(3, clock);
    const pacer = new RatePacer();
    const [first, second] = await Promise.all([pacer.take(clock), pacer.take(clock)]);
    // The second reaches the service and answers before the first arrives.
    pacer.answered(second, service.hit(), clock);
    const late = service.hit();
    const third = await pacer.take(clock);
    const fourth = await pacer.take(clock);
    pacer.answered(first, late, clock);
    pacer.answered(third, service.hit(), clock);
    pacer.answered(fourth, service.hit(), clock);
    expect(service.refused).toBe(0);
    // Only three fit in the minute: the fourth waited for one to leave it.
    expect(clock.now()).toBeGreaterThanOrEqual(60_000);
  });

  it('frees nothing for a request that left the minute before the bucket last spoke, however late its answer came', async () => {
    const { clock, advance } = virtualClock();
    const service = bucket(2, clock);
    const pacer = new RatePacer();
    const first = await pacer.take(clock);
    // It reaches the bucket at once; its answer takes a second.
    const reached = service.hit();
    advance(1_000);
    pacer.answered(first, reached, clock);
    advance(59_500);
    // It left the bucket half a second ago: the two that follow fill it, the third must wait.
    for (let i = 0; i < 3; i++) pacer.answered(await pacer.take(clock), service.hit(), clock);
    expect(service.refused).toBe(0);
    expect(clock.now()).toBeGreaterThanOrEqual(120_500);
  });
});
