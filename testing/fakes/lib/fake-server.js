// One HTTPS server on loopback with what every fake shares: routing,
// scripted faults, added latency, request counters and a control API
// under /__control/ for tests that run in other processes.
import https from 'node:https';
import fs from 'node:fs';
import path from 'node:path';

export function readKeys(dir) {
  const d = dir || process.env.QUENFOLD_TEST_KEYS;
  if (!d) throw new Error('no key folder: pass one or set QUENFOLD_TEST_KEYS');
  // The chain with its CA: a browser that trusts the CA by its key hash
  // (Chromium's --ignore-certificate-errors-spki-list) finds it there.
  return {
    dir: d,
    cert: Buffer.concat([fs.readFileSync(path.join(d, 'localhost.pem')), fs.readFileSync(path.join(d, 'test-ca.pem'))]),
    key: fs.readFileSync(path.join(d, 'localhost.key')),
  };
}

// ":name" takes one path segment, "*name" the rest of the path.
function compile(pattern) {
  const names = [];
  const re = pattern.replace(/([:*])([a-zA-Z]+)/g, (_, kind, n) => {
    names.push(n);
    return kind === '*' ? '(.+)' : '([^/]+)';
  });
  return { re: new RegExp('^' + re + '$'), names };
}

export class HttpError extends Error {
  constructor(status, body, headers = {}) {
    super(`HTTP ${status}`);
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

export class FakeServer {
  // errorBody(status, message) gives the service's own error shape.
  constructor(name, { errorBody } = {}) {
    this.name = name;
    this.routes = [];
    this.faults = [];
    this.counters = {};
    this.latencyMs = 0;
    this.errorBody = errorBody || ((status, message) => ({ error: message }));
    this.hung = new Set();
    this.server = null;
    this.controls = {};
  }

  route(method, pattern, handler) {
    this.routes.push({ method, pattern, name: `${method} ${pattern}`, ...compile(pattern), handler });
  }

  // A control hook reachable as POST /__control/<name> with a JSON body.
  control(name, fn) {
    this.controls[name] = fn;
  }

  // Fault: {route?: "METHOD /pattern", match?: "substring of the path",
  // times?: 1, then one of: status (+ body, headers), hang, reset,
  // dropAfterApply, code (+ message) for a 2xx that carries a code.}
  addFault(fault) {
    this.faults.push({ times: 1, ...fault });
  }

  resetCounters() {
    this.counters = {};
  }

  count(name) {
    return this.counters[name] || 0;
  }

  takeFault(routeName, pathname) {
    const i = this.faults.findIndex(
      (f) => (!f.route || f.route === routeName) && (!f.match || pathname.includes(f.match)),
    );
    if (i < 0) return null;
    const f = this.faults[i];
    if (--f.times <= 0) this.faults.splice(i, 1);
    return f;
  }

  async listen(port, keys) {
    this.server = https.createServer({ cert: keys.cert, key: keys.key }, (req, res) => {
      this.dispatch(req, res).catch((e) => {
        if (!res.headersSent) send(res, 500, this.errorBody(500, String(e && e.message)));
      });
    });
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    this.base = `https://127.0.0.1:${this.port}`;
    return this.base;
  }

  async close() {
    for (const r of this.hung) r.destroy();
    this.hung.clear();
    if (!this.server) return;
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(() => resolve()));
    this.server = null;
  }

  async dispatch(req, res) {
    const url = new URL(req.url, 'https://127.0.0.1');
    const raw = await readBody(req);
    if (url.pathname.startsWith('/__control/')) return this.dispatchControl(req, res, url, raw);
    let match = null;
    for (const r of this.routes) {
      if (r.method !== req.method) continue;
      const m = r.re.exec(url.pathname);
      if (!m) continue;
      const params = {};
      r.names.forEach((n, i) => (params[n] = decodeURIComponent(m[i + 1])));
      match = { r, params };
      break;
    }
    const routeName = match ? match.r.name : `${req.method} (unknown)`;
    this.counters[routeName] = (this.counters[routeName] || 0) + 1;
    this.counters.total = (this.counters.total || 0) + 1;
    if (this.latencyMs > 0) await new Promise((r) => setTimeout(r, this.latencyMs));
    const fault = this.takeFault(routeName, url.pathname);
    if (fault?.reset) return req.socket.destroy();
    if (fault?.hang) {
      this.hung.add(req.socket);
      req.socket.once('close', () => this.hung.delete(req.socket));
      return;
    }
    if (fault?.status) {
      return send(res, fault.status, fault.body ?? this.errorBody(fault.status, fault.message || `Fault ${fault.status}`), fault.headers);
    }
    if (fault?.code) {
      return send(res, 200, { code: fault.code, message: fault.message ?? fault.code });
    }
    if (!match) return send(res, 404, this.errorBody(404, 'Route not found'));
    const ctx = { req, url, raw, params: match.params, query: url.searchParams, headers: req.headers, res };
    let out;
    try {
      out = await match.r.handler(ctx);
    } catch (e) {
      if (!(e instanceof HttpError)) throw e;
      out = { status: e.status, body: e.body, headers: e.headers };
    }
    if (fault?.dropAfterApply) return req.socket.destroy();
    if (out === undefined || out.sent) return;
    send(res, out.status ?? 200, out.body, out.headers, out.type);
  }

  async dispatchControl(req, res, url, raw) {
    const name = url.pathname.slice('/__control/'.length);
    const body = raw.length ? JSON.parse(raw.toString('utf8')) : {};
    if (name === 'counters') return send(res, 200, this.counters);
    if (name === 'reset-counters') return this.resetCounters(), send(res, 204);
    if (name === 'faults') {
      for (const f of [].concat(body)) this.addFault(f);
      return send(res, 204);
    }
    if (name === 'clear-faults') return (this.faults = []), send(res, 204);
    if (name === 'latency') return (this.latencyMs = Number(body.ms) || 0), send(res, 204);
    const fn = this.controls[name];
    if (!fn) return send(res, 404, { error: `no control ${name}` });
    const answer = await fn(body);
    return answer === undefined ? send(res, 204) : send(res, 200, answer);
  }
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export function send(res, status, body, headers = {}, type) {
  if (res.destroyed) return;
  const h = { ...headers };
  let data = '';
  if (body !== undefined && status !== 204 && status !== 304) {
    if (typeof body === 'string' || Buffer.isBuffer(body)) {
      data = body;
      h['content-type'] ??= type || 'text/plain; charset=utf-8';
    } else {
      data = JSON.stringify(body);
      h['content-type'] ??= 'application/json; charset=utf-8';
    }
  }
  res.writeHead(status, h);
  res.end(data);
}

export function jsonBody(ctx, errorBody) {
  if (!ctx.raw.length) return {};
  try {
    return JSON.parse(ctx.raw.toString('utf8'));
  } catch {
    throw new HttpError(400, errorBody(400, 'Request body is not valid JSON'));
  }
}
