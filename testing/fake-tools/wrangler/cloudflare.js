// A Cloudflare account of the fake wrangler's own, kept in the JSON file that
// $FAKE_CLOUDFLARE_STATE names, so a test, wrangler and the Workers Builds
// hook of the fake gh all see one account:
//   signedIn      whether wrangler holds a sign-in (login and logout set it)
//   email, accountName, accountId, subdomain (the free workers.dev address)
//   refusesJson   an older wrangler, whose deployments list knows no --json
//   workers       name -> {deployments: [{id, created_on}], secrets: [names]}
//   builds        GitHub "owner/repository" -> the Worker it is connected to
// Secret values are never kept, only their names, as Cloudflare shows them.
"use strict";
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");

const DEFAULTS = {
  signedIn: false,
  email: "merchant@example.com",
  accountName: "Merchant's Account",
  accountId: "4f0c2a9e7d1b4c3a8e6f5d2c1b0a9f8e",
  subdomain: "quenfold-test",
  refusesJson: false,
  workers: {},
  builds: {},
};

function readState(file) {
  let saved = {};
  try {
    saved = JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (error) {
    if (error.code !== "ENOENT") throw error;
  }
  return { ...DEFAULTS, ...saved, workers: { ...(saved.workers || {}) }, builds: { ...(saved.builds || {}) } };
}

const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

// The hook and a wrangler command may change the account at once: each
// change holds a lock file and replaces the whole file in one rename.
function updateState(file, change) {
  const lock = `${file}.lock`;
  for (let tries = 0; ; tries++) {
    try {
      fs.closeSync(fs.openSync(lock, "wx"));
      break;
    } catch (error) {
      if (error.code !== "EEXIST" || tries > 500) throw error;
      pause(10);
    }
  }
  try {
    const state = readState(file);
    const answer = change(state);
    const temp = `${file}.${process.pid}.tmp`;
    fs.writeFileSync(temp, JSON.stringify(state, null, 2) + "\n");
    fs.renameSync(temp, file);
    return answer;
  } finally {
    fs.rmSync(lock, { force: true });
  }
}

function addDeployment(state, name, when = new Date()) {
  const worker = (state.workers[name] ||= { deployments: [], secrets: [] });
  const deployment = { id: crypto.randomUUID(), created_on: when.toISOString() };
  worker.deployments.push(deployment);
  return deployment;
}

// The Worker's name as wrangler takes it from the project's config: the
// root "name" of wrangler.jsonc or wrangler.json, or TOML's name before its
// first table.
function workerNameIn(dir) {
  for (const file of ["wrangler.jsonc", "wrangler.json", "wrangler.toml"]) {
    let text;
    try {
      text = fs.readFileSync(path.join(dir, file), "utf8");
    } catch {
      continue;
    }
    if (file.endsWith(".toml")) {
      const top = text.split(/^\s*\[/m)[0];
      const found = /^\s*name\s*=\s*["']([^"']+)["']/m.exec(top);
      return found ? found[1] : null;
    }
    try {
      const config = JSON.parse(withoutJsonComments(text));
      return typeof config.name === "string" ? config.name : null;
    } catch {
      return null;
    }
  }
  return null;
}

// JSONC: comments and trailing commas out, strings left as they are.
function withoutJsonComments(text) {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      const end = stringEnd(text, i);
      out += text.slice(i, end);
      i = end - 1;
    } else if (c === "/" && text[i + 1] === "/") {
      while (i < text.length && text[i] !== "\n") i++;
      out += "\n";
    } else if (c === "/" && text[i + 1] === "*") {
      i = text.indexOf("*/", i + 2);
      if (i < 0) break;
      i++;
    } else {
      out += c;
    }
  }
  return out.replace(/,(\s*[}\]])/g, "$1");
}

function stringEnd(text, start) {
  for (let i = start + 1; i < text.length; i++) {
    if (text[i] === "\\") i++;
    else if (text[i] === '"') return i + 1;
  }
  return text.length;
}

module.exports = { readState, updateState, addDeployment, workerNameIn };
