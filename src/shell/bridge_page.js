// The page's side of the bridge, injected at document start into the main
// view. It defines window.__quenfold; nothing else touches window.webkit.
(() => {
  'use strict';
  if (window.__quenfold || location.protocol !== 'quenfold:') return;
  // Made anew at each start and known only to this closure: the handler is
  // visible to every frame, but only messages carrying it are answered.
  const secret = '%QUENFOLD_BRIDGE_SECRET%';
  // Taken now, before any other script of the page could replace them.
  const ipc = window.webkit.messageHandlers.ipc;
  const post = ipc.postMessage.bind(ipc);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const channels = new Map();
  let nextChannel = 1;
  // Strings this long travel beside the call's JSON, not inside it, so the
  // core takes them as they are instead of reading them character by
  // character; the call holds {"__text__": n} in their place.
  const LONG_TEXT = 0x10000;

  class Channel {
    #id = nextChannel++;
    constructor(onmessage) {
      this.onmessage = onmessage ?? (() => {});
      channels.set(this.#id, this);
    }
    get id() {
      return this.#id;
    }
    // Stops delivery to this page; the core drops what it still sends.
    close() {
      channels.delete(this.#id);
    }
    toJSON() {
      return { __channel__: this.#id };
    }
  }

  // The call's JSON and the long strings taken out of it.
  function encode(cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000)
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return { body: stringify({ cmd, bytes: btoa(text) }), texts: [] };
    }
    const texts = [];
    const body = stringify({ cmd, args: args ?? {} }, (key, value) =>
      typeof value === 'string' && value.length >= LONG_TEXT ? { __text__: texts.push(value) - 1 } : value);
    return { body, texts };
  }

  // A long string of an answer, back where the answer holds {"__text__": n}.
  function putBack(value, answer) {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return value;
    const keys = Object.keys(value);
    const at = value.__text__;
    return keys.length === 1 && keys[0] === '__text__' && Number.isInteger(at) && at + 1 < answer.length
      ? answer[at + 1] : value;
  }

  // The secret goes in front as plain text: it never passes through code
  // that the page's objects (a toJSON) could hook.
  function seal(body) {
    return '{"secret":"' + secret + '",' + body.slice(1);
  }

  async function invoke(cmd, args) {
    const { body, texts } = encode(String(cmd), args);
    const answer = await post(texts.length ? [seal(body), ...texts] : seal(body));
    const reply = Array.isArray(answer) ? parse(answer[0], (key, value) => putBack(value, answer)) : parse(answer);
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  // The core sends channel messages in batches: [[channelId, message], ...],
  // where [channelId, null, n] stands for the long text texts[n]. A handler
  // may return a promise; the batch counts as seen by the core once
  // every such promise has settled, which is how a producer that can outrun
  // the page (a terminal) knows when to pause. The answer "pending" tells the
  // core to wait for that word; the next batch may come meanwhile.
  function deliver(batch, id, texts) {
    const pending = [];
    for (const [id, message, at] of batch) {
      const channel = channels.get(id);
      if (!channel) continue;
      try {
        const handled = channel.onmessage(at === undefined ? message : texts[at]);
        if (handled && typeof handled.then === 'function')
          pending.push(Promise.resolve(handled).catch((error) => console.error(error)));
      } catch (error) {
        console.error(error);
      }
    }
    if (!pending.length) return null;
    // A promise may settle with the milliseconds the page spent on its
    // message: the core paces a producer by them.
    Promise.all(pending)
      .then((took) => post(seal(stringify({ seen: id, took: took.map((ms) => (typeof ms === 'number' ? ms : null)) }))))
      .catch(() => {});
    return 'pending';
  }

  async function listen(event, handler) {
    const channel = new Channel(handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: channel });
    } catch (error) {
      channel.close();
      throw error;
    }
    return async () => {
      channel.close();
      await invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload ?? null });
  }

  Object.defineProperty(window, '__quenfold', {
    value: Object.freeze({ invoke, Channel, listen, emit, __deliver: deliver }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
