import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebflowApiError } from './errors';
import type { HttpMethod } from './errors';
import { webflowRequest } from './webflow';
import type { Transport } from './transport';

// One scripted answer per call: a status (with headers and body), a network
// failure, or no answer at all until the request is cancelled.
type Step = { status: number; headers?: Record<string, string>; body?: unknown } | 'network' | 'hang';

function scripted(steps: Step[]) {
  const calls: { at: number; method: string; body: unknown }[] = [];
  const transport: Transport = (_url, init) => {
    calls.push({ at: Date.now(), method: String(init?.method), body: init?.body });
    const step = steps[Math.min(calls.length - 1, steps.length - 1)];
    if (step === 'network') return Promise.reject(new TypeError('fetch failed'));
    if (step === 'hang') {
      return new Promise((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal?.reason)));
    }
    const text = step.body === undefined ? null : typeof step.body === 'string' ? step.body : JSON.stringify(step.body);
    return Promise.resolve(new Response(text, { status: step.status, headers: step.headers }));
  };
  return { calls, transport };
}

const ok = { status: 200, body: { fine: true } };

interface Case {
  name: string;
  method: HttpMethod;
  steps: Step[];
  random?: number;
  calls: number;
  /** Bounds of the waits before each retry, in ms. */
  waits?: [number, number][];
  result?: unknown;
  error?: { message: string; status?: number };
}

const cases: Case[] = [
  {
    name: 'a POST that meets a network failure is sent once',
    method: 'POST',
    steps: ['network'],
    calls: 1,
    error: { message: 'Could not reach Webflow: fetch failed' },
  },
  {
    name: 'a PATCH that meets network failures is sent five times',
    method: 'PATCH',
    steps: ['network'],
    calls: 5,
    waits: [
      [1000, 1000],
      [2000, 2000],
      [4000, 4000],
      [8000, 8000],
    ],
    error: { message: 'Could not reach Webflow: fetch failed' },
  },
  { name: 'a DELETE recovers after a network failure', method: 'DELETE', steps: ['network', { status: 204 }], calls: 2, result: undefined },
  {
    name: 'a POST that gets 503 fails at once',
    method: 'POST',
    steps: [{ status: 503 }],
    calls: 1,
    error: { message: 'Webflow returned 503', status: 503 },
  },
  {
    name: 'a GET that gets 503 six times fails after five waits',
    method: 'GET',
    steps: [{ status: 503, body: { message: 'Service Unavailable' } }],
    random: 0,
    calls: 6,
    waits: [
      [500, 500],
      [1000, 1000],
      [2000, 2000],
      [4000, 4000],
      [8000, 8000],
    ],
    error: { message: 'Service Unavailable', status: 503 },
  },
  { name: 'a GET that gets 408 is retried', method: 'GET', steps: [{ status: 408 }, ok], calls: 2, result: { fine: true } },
  { name: 'a POST is retried on 429', method: 'POST', steps: [{ status: 429 }, ok], calls: 2, result: { fine: true } },
  {
    name: 'retry-after 3 waits at least 1.5 s',
    method: 'GET',
    steps: [{ status: 429, headers: { 'retry-after': '3' } }, ok],
    random: 0,
    calls: 2,
    waits: [[1500, 1500]],
    result: { fine: true },
  },
  {
    name: 'retry-after 3 waits at most 3 s',
    method: 'GET',
    steps: [{ status: 429, headers: { 'retry-after': '3' } }, ok],
    random: 0.9999,
    calls: 2,
    waits: [[2999, 3000]],
    result: { fine: true },
  },
  {
    name: 'retry-after 0 gives the back-off',
    method: 'GET',
    steps: [{ status: 429, headers: { 'retry-after': '0' } }, ok],
    random: 0.9999,
    calls: 2,
    waits: [[999, 1000]],
    result: { fine: true },
  },
  {
    name: 'retry-after as a date gives the back-off',
    method: 'GET',
    steps: [{ status: 429, headers: { 'retry-after': 'Wed, 21 Oct 2037 07:28:00 GMT' } }, ok],
    random: 0,
    calls: 2,
    waits: [[500, 500]],
    result: { fine: true },
  },
  {
    name: 'a 429 that persists ends rate limited after five retries',
    method: 'POST',
    steps: [{ status: 429 }],
    random: 0,
    calls: 6,
    error: { message: 'Webflow returned 429', status: 429 },
  },
  {
    name: 'a hung GET fails after five attempts and 15 s of waits',
    method: 'GET',
    steps: ['hang'],
    calls: 5,
    waits: [
      [121000, 121000],
      [122000, 122000],
      [124000, 124000],
      [128000, 128000],
    ],
    error: { message: "Could not reach Webflow: Webflow didn't answer in 120 seconds" },
  },
  {
    name: 'a 200 with a code fails with the code',
    method: 'GET',
    steps: [{ status: 200, body: { code: 'x' } }],
    calls: 1,
    error: { message: 'x', status: 200 },
  },
  { name: 'a 204 gives no value', method: 'DELETE', steps: [{ status: 204 }], calls: 1, result: undefined },
  { name: 'a body that is not JSON counts as none', method: 'GET', steps: [{ status: 200, body: 'not json' }], calls: 1, result: undefined },
  {
    name: 'a 400 takes the body message',
    method: 'PATCH',
    steps: [{ status: 400, body: { code: 'validation_error', message: 'Validation Error' } }],
    calls: 1,
    error: { message: 'Validation Error', status: 400 },
  },
];

describe('webflowRequest retry policy', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each(cases)('$name', async (c) => {
    const { calls, transport } = scripted(c.steps);
    const started = Date.now();
    const outcome = webflowRequest(
      { transport, apiBase: 'https://api.test/', random: () => c.random ?? 0.5 },
      'tok',
      '/collections/c1/items',
      c.method,
      'v2',
      '{"items":[]}',
    ).then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    await vi.runAllTimersAsync();
    const settled = await outcome;
    expect(calls).toHaveLength(c.calls);
    for (const [i, [low, high]] of (c.waits ?? []).entries()) {
      const gap = calls[i + 1].at - calls[i].at;
      expect(gap, `wait ${i}`).toBeGreaterThanOrEqual(low);
      expect(gap, `wait ${i}`).toBeLessThanOrEqual(high);
    }
    if (c.name.startsWith('a hung GET')) expect(calls[4].at - started).toBe(4 * 120_000 + 15_000);
    if (c.error) {
      expect('error' in settled && settled.error).toBeInstanceOf(WebflowApiError);
      const error = (settled as { error: WebflowApiError }).error;
      expect(error.message).toBe(c.error.message);
      expect(error.status).toBe(c.error.status);
      expect(error.method).toBe(c.method);
      expect(error.path).toBe('/collections/c1/items');
    } else {
      expect(settled).toEqual({ value: c.result });
    }
  });

  it('sends the token and JSON headers, and no body on a GET', async () => {
    const seen: { url: string; init?: RequestInit }[] = [];
    const transport: Transport = async (url, init) => (seen.push({ url, init }), new Response('{}', { status: 200 }));
    await webflowRequest({ transport, apiBase: 'https://api.test' }, 'tok', '/sites/s1', 'GET', 'v2', '{"x":1}');
    await webflowRequest({ transport, apiBase: 'https://api.test' }, 'tok', '/x', 'POST', 'beta', '{"x":1}');
    expect(seen[0].url).toBe('https://api.test/v2/sites/s1');
    expect(seen[0].init?.body).toBeUndefined();
    expect(seen[0].init?.headers).toEqual({ accept: 'application/json', 'Content-Type': 'application/json', Authorization: 'Bearer tok' });
    expect(seen[1].url).toBe('https://api.test/beta/x');
    expect(seen[1].init?.body).toBe('{"x":1}');
  });
});
