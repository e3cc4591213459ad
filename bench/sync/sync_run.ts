// Sync runs against the fakes (in a process of their own) with a fixed
// latency per request, without a rate limit and with Webflow's 60 and 120 a
// minute; the waits advance a clock the client and the fakes share instead
// of passing. Beside each limited run's wall time is its floor, the Webflow
// requests at the limit's rate, and the ratio.
// cd interface && npx vitest run --config ../bench/sync/vitest.config.ts
// Sizes: BENCH_SIZES="1000x1,1000x3,10000x1,10000x3" (default), BENCH_LATENCY_MS=20, BENCH_LIMITS="none,60,120";
// a size for one limit only: BENCH_SIZES_120="3000x3". BENCH_RUNS="first full,unchanged full" keeps those runs only.
// Figures only, never for timing: BENCH_STAGES=1 prints each stage's peak heap and the heap still live at its end
// (a forced collection); BENCH_DOM=none cleans no description (they stay as Shopify wrote them) to show the
// jsdom stand-in's share of CPU. The heap sampled is the app code's own: the stand-in parses in a thread of its own.
import { fork, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MessageChannel, receiveMessageOnPort, Worker } from 'node:worker_threads';
import { installFakeNative } from '../../interface/tests/support/fake-native';
import { StorefrontClient } from '../../interface/src/lib/services/storefront';
import { memoryStore, testKeys, testTransport } from '../../interface/tests/support/test-support';
import { realClock, type Clock, type Transport } from '../../interface/src/lib/services/transport';
import { WebflowClient } from '../../interface/src/lib/services/webflow';
import type { SyncReport } from '../../interface/src/lib/reports/sync-report';
import { runSync, type RunOptions } from '../../interface/src/lib/sync/run';

// From vitest's globals: the package is installed in interface/ only.
declare const it: (name: string, body: () => Promise<void>) => void;

const LATENCY = Number(process.env.BENCH_LATENCY_MS ?? 20);
const LANGS = ['EN', 'FR', 'DE'];
const LIMITS = (process.env.BENCH_LIMITS ?? 'none,60,120').split(',').map((l) => (l === 'none' ? 0 : Number(l)));
const sizesFor = (limit: number) =>
  (process.env[`BENCH_SIZES_${limit || 'none'}`] ?? process.env.BENCH_SIZES ?? '1000x1,1000x3,10000x1,10000x3')
    .split(',')
    .map((s) => s.split('x').map(Number));
const RUNS = process.env.BENCH_RUNS?.split(',').map((r) => r.trim());
const STAGES = process.env.BENCH_STAGES === '1';

let host: ChildProcess;
let nextId = 1;
const waiting = new Map<number, { resolve: (v: any) => void; reject: (e: Error) => void }>();
function call(cmd: string, args: Record<string, unknown> = {}): Promise<any> {
  const id = nextId++;
  host.send({ id, cmd, args });
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}

async function startHost(): Promise<void> {
  host = fork(join(import.meta.dirname, 'fakes_host.mjs'), [], { env: { ...process.env, QUENFOLD_TEST_KEYS: testKeys() } });
  await new Promise<void>((ready) => {
    host.on('message', (m: any) => {
      if (m.ready) return ready();
      const w = waiting.get(m.id);
      waiting.delete(m.id);
      if (m.error) w?.reject(new Error(m.error));
      else w?.resolve(m.result);
    });
  });
}

function routeOf(method: string, url: URL, body: unknown): string {
  if (url.pathname.endsWith('/graphql.json')) {
    const op = /(query|mutation)\s+(\w+)/.exec(JSON.parse(String(body ?? '{}')).query ?? '')?.[2] ?? '?';
    return `Shopify ${op}`;
  }
  const path = url.pathname
    .replace(/\/sites\/[^/]+/, '/sites/:site')
    .replace(/\/collections\/[^/]+/, '/collections/:c')
    .replace(/\/items\/(?!live$|publish$)[^/]+$/, '/items/:item');
  return `${method} ${path}${url.searchParams.has('slug') ? '?slug' : ''}`;
}

interface Tally {
  routes: Map<string, number>;
  status429: number;
}

function countingTransport(inner: Transport, tally: Tally): Transport {
  return async (input, init) => {
    const route = routeOf(init?.method ?? 'GET', new URL(String(input)), init?.body);
    tally.routes.set(route, (tally.routes.get(route) ?? 0) + 1);
    const response = await inner(input, init);
    if (response.status === 429) tally.status429++;
    return response;
  };
}

interface Row {
  catalogue: string;
  run: string;
  /** Requests a minute, 0 for none. */
  limit: number;
  /** How long before the start each hit still in the bucket was made. */
  before: number[];
  report: SyncReport;
  tally: Tally;
  wallMs: number;
  /** Of the wall time, what the client waited (pacing and retries). */
  waitedMs: number;
  cpuMs: number;
  heapMb: number;
  items: Record<string, number>;
}

const rows: Row[] = [];
// What earlier runs slept: the fakes' clock is that far ahead of the real one.
let sleptBefore = 0;

// The web view's DOMParser parses into WebKit's memory, off the page's heap. Here jsdom cleans
// each description in a thread of its own (its heap is not the one sampled), with the app's
// own cleaning bundled for it; the app's code here gets a document with that result and nothing
// left to clean.
async function installDomParser(): Promise<void> {
  const settle = (text: string) => ({ querySelectorAll: () => [], body: { innerHTML: text } }) as unknown as Document;
  if (process.env.BENCH_DOM === 'none') {
    // Only the calls the description cleaning makes, with nothing to clean.
    globalThis.DOMParser = class {
      parseFromString(text: string): Document {
        return settle(text);
      }
    } as unknown as typeof DOMParser;
    return;
  }
  const interfaceDir = join(import.meta.dirname, '../../interface');
  const esbuild = (await import(join(interfaceDir, 'node_modules/esbuild/lib/main.js'))) as typeof import('esbuild');
  const settings = JSON.parse(readFileSync(join(import.meta.dirname, '../../testing/settings.json'), 'utf8'));
  const cleaning = join(mkdtempSync(join(tmpdir(), 'sync-bench-')), 'cleaning.mjs');
  await esbuild.build({
    stdin: { contents: `export { cleanDescription } from './src/lib/sync/catalogue.ts';`, resolveDir: interfaceDir, loader: 'ts' },
    bundle: true,
    format: 'esm',
    platform: 'node',
    outfile: cleaning,
    define: { __QUENFOLD_SETTINGS__: JSON.stringify(settings) },
    logLevel: 'error',
  });
  const flag = new Int32Array(new SharedArrayBuffer(4));
  const { port1, port2 } = new MessageChannel();
  const worker = new Worker(join(import.meta.dirname, 'dom_thread.mjs'), {
    workerData: { port: port2, flag, jsdom: join(interfaceDir, 'node_modules/jsdom/lib/api.js'), cleaning },
    transferList: [port2],
  });
  worker.unref();
  port1.unref();
  Atomics.wait(flag, 0, 0);
  let asked = 0;
  globalThis.DOMParser = class {
    parseFromString(text: string): Document {
      const id = ++asked;
      Atomics.store(flag, 0, 0);
      port1.postMessage({ id, text });
      Atomics.wait(flag, 0, 0);
      // The answer can reach the port a moment after the flag: wait for it, and for this one.
      for (;;) {
        const answer = receiveMessageOnPort(port1)?.message as { id: number; html: string } | undefined;
        if (answer?.id === id) return settle(answer.html);
      }
    }
  } as unknown as typeof DOMParser;
}

/**
 * The earliest `n` requests could all have gone inside a sliding minute of
 * `limit` that already holds hits made `ago` ms before the start.
 */
function bucketFloorMs(n: number, limit: number, ago: readonly number[]): number {
  const times = ago.map((a) => -a).sort((x, y) => x - y);
  let t = 0;
  for (let k = 0; k < n; k++) {
    if (times.length >= limit) t = Math.max(t, times[times.length - limit] + 60_000);
    times.push(t);
  }
  return t;
}

// Each stage (a progress message without its numbers and names): its peak heap and what is live at its end.
function stageWatch() {
  const stages = new Map<string, { peak: number; live: number }>();
  let stage = 'start';
  const stageOf = (m: string) => m.replace(/<[^>]*>/g, '').replace(/\d[\d,]*/g, 'n').replace(/: .*/, '').replace(/ - Page.*/, '');
  const onProcessMessage = (m: string) => {
    const next = stageOf(m);
    if (next === stage) return;
    const at = stages.get(stage) ?? { peak: 0, live: 0 };
    at.peak = Math.max(at.peak, process.memoryUsage().heapUsed);
    (globalThis as { gc?: () => void }).gc?.();
    at.live = Math.max(at.live, process.memoryUsage().heapUsed);
    stages.set(stage, at);
    stage = next;
  };
  const mb = (bytes: number) => `${(bytes / 2 ** 20).toFixed(0)} MB`;
  const print = () => {
    for (const [name, { peak, live }] of stages) console.log(`    stage ${name}: peak ${mb(peak)}, live at its end ${mb(live)}`);
  };
  return { onProcessMessage, print };
}

async function measure(label: string, run: string, limit: number, seeded: any, options: RunOptions, store: ReturnType<typeof memoryStore>) {
  if (RUNS && !RUNS.includes(run)) return;
  const before: number[] = limit ? await call('hits') : [];
  const tally: Tally = { routes: new Map(), status429: 0 };
  const transport = countingTransport(testTransport(), tally);
  let slept = 0;
  const clock: Clock = {
    ...realClock,
    now: () => realClock.now() + slept + sleptBefore,
    sleep: async (ms) => {
      slept += ms;
      await call('advance', { ms });
    },
  };
  const webflow = new WebflowClient({ token: seeded.token, siteId: seeded.siteId, fileKVStore: store, transport, apiBase: seeded.wfBase, clock });
  const suffix = `.myshopify.localhost:${new URL(seeded.sfBase).port}`;
  const storefront = new StorefrontClient({ token: 'sf-bench-token', store: 'bench-store', settings: memoryStore(), transport, storeDomainSuffix: suffix });
  (globalThis as { gc?: () => void }).gc?.();
  let peak = process.memoryUsage().heapUsed;
  const sampler = setInterval(() => (peak = Math.max(peak, process.memoryUsage().heapUsed)), 10);
  const cpu = process.cpuUsage();
  const began = performance.now();
  const watch = STAGES ? stageWatch() : null;
  const report = await runSync(webflow, storefront, { siteName: 'Bench', onProcessMessage: watch?.onProcessMessage, ...options });
  watch?.print();
  const wallMs = performance.now() - began + slept;
  const used = process.cpuUsage(cpu);
  clearInterval(sampler);
  peak = Math.max(peak, process.memoryUsage().heapUsed);
  sleptBefore += slept;
  rows.push({ catalogue: label, run, limit, before, report, tally, wallMs, waitedMs: slept, cpuMs: (used.user + used.system) / 1000, heapMb: peak / 2 ** 20, items: await call('items') });
  console.log(line(rows.at(-1)!));
}

// The heap a full run of 10,000 products in 3 languages may reach, the first and an unchanged one.
const HEAP_GOAL_MB = 600;
const heapGoalFor = (r: Row) => r.catalogue === '10000 x 3' && (r.run === 'first full' || r.run === 'unchanged full');

const written = (r: SyncReport) =>
  (['product', 'collection', 'vendor'] as const).reduce((n, k) => n + r.totals[k].created + r.totals[k].updated + r.totals[k].deleted, 0);

function line(r: Row): string {
  const webflowRoutes = [...r.tally.routes].filter(([k]) => !k.startsWith('Shopify')).sort();
  const shopify = [...r.tally.routes].filter(([k]) => k.startsWith('Shopify')).sort();
  const total = (list: [string, number][]) => list.reduce((n, [, v]) => n + v, 0);
  const floorMs = r.limit ? (total(webflowRoutes) / r.limit) * 60_000 : 0;
  const bucketMs = r.limit ? bucketFloorMs(total(webflowRoutes), r.limit, r.before) : 0;
  const floor = r.limit
    ? `${(floorMs / 1000).toFixed(1)} s | ${(r.wallMs / floorMs).toFixed(2)}x | ${(bucketMs / 1000).toFixed(1)} s (${r.before.length} used)`
    : '- | - | -';
  const waited = `${(r.waitedMs / 1000).toFixed(1)} s`;
  return [
    `| ${r.catalogue} | ${r.run} | ${r.limit ? `${r.limit}/min` : 'none'} | ${r.report.outcome} | ${total(webflowRoutes)} | ${total(shopify)} | ${written(r.report)} | ${(r.wallMs / 1000).toFixed(1)} s | ${waited} | ${floor} | ${r.tally.status429} | ${(r.cpuMs / 1000).toFixed(2)} s | ${r.heapMb.toFixed(0)} MB |`,
    `    Webflow: ${webflowRoutes.map(([k, v]) => `${k} ${v}`).join('; ')}`,
    `    Shopify: ${shopify.map(([k, v]) => `${k} ${v}`).join('; ')}`,
    ...(heapGoalFor(r)
      ? [`    peak heap ${r.heapMb.toFixed(0)} MB, goal under ${HEAP_GOAL_MB} MB: ${r.heapMb < HEAP_GOAL_MB ? 'met' : 'not met'}`]
      : []),
  ].join('\n');
}

it('sync runs against the fakes', async () => {
  await installDomParser();
  // The core keeps nothing of the files it writes: nor does its stand-in here (a backup's text would stay on this heap).
  const native = installFakeNative({}, { recordCalls: false });
  await startHost();
  console.log(`latency ${LATENCY} ms a request\n| catalogue | run | rate limit | outcome | Webflow requests | Shopify requests | items written | wall | of it waited | floor (requests / rate) | wall / floor | bucket floor (of the bucket at the start) | 429s | CPU | peak heap |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|`);
  try {
    for (const limit of LIMITS) {
      for (const [products, languages] of sizesFor(limit)) {
        const label = `${products} x ${languages}`;
        const seeded = await call('seed', { products, languages: LANGS.slice(0, languages) });
        await call('latency', { ms: LATENCY });
        await call('rateLimit', { perMinute: limit || 1_000_000 });
        const store = memoryStore({
          collection_settings: { vendor: { id: seeded.ids.vendor }, collection: { id: seeded.ids.collection }, product: { id: seeded.ids.product } },
        });
        await measure(label, 'first full', limit, seeded, {}, store);
        await measure(label, 'unchanged full', limit, seeded, {}, store);
        await measure(label, 'incremental, 0 % changed', limit, seeded, { mode: 'incremental' }, store);
        await call('edit', { count: Math.round(products / 100) });
        await measure(label, 'incremental, 1 % changed', limit, seeded, { mode: 'incremental' }, store);
        await call('remove', { count: Math.round(products / 20) });
        await measure(label, 'full, 5 % deleted', limit, seeded, {}, store);
      }
    }
  } finally {
    host.disconnect();
    await native.cleanup();
  }
});
