// The app's description cleaning with jsdom for its parser, in a thread of its
// own: the web view parses into WebKit's own memory, never the page's heap,
// so jsdom's documents must not count in the heap the benchmark samples.
// Answers each description, cleaned, through `receiveMessageOnPort` while
// the asking thread waits on `flag`.
import { workerData } from 'node:worker_threads';

const { port, flag, jsdom, cleaning } = workerData;
const { JSDOM } = await import(jsdom);
// One jsdom window slows down and grows with every document it parses: a fresh one every 100.
let inner = new JSDOM('').window.DOMParser;
let parsed = 0;
globalThis.DOMParser = class {
  parseFromString(text, type) {
    if (++parsed % 100 === 0) inner = new JSDOM('').window.DOMParser;
    return new inner().parseFromString(text, type);
  }
};
const { cleanDescription } = await import(cleaning);
port.on('message', ({ id, text }) => {
  port.postMessage({ id, html: cleanDescription(text) });
  Atomics.store(flag, 0, 1);
  Atomics.notify(flag, 0);
});
Atomics.store(flag, 0, 1);
Atomics.notify(flag, 0);
