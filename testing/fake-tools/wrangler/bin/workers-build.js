#!/usr/bin/env node
// Workers Builds for the fake gh's repositories: a push to a repository that
// a Worker is connected to ("builds" of the account) deploys that Worker a
// little later, as Cloudflare's build would.
// Usage: workers-build.js STATE_FILE OWNER/REPOSITORY DELAY_MS (from the hook)
"use strict";
const { spawn } = require("node:child_process");
const { readState, updateState, addDeployment } = require("../cloudflare");

const [file, slug, delay] = process.argv.slice(2);
if (slug === "--deploy") {
  setTimeout(() => updateState(file, (state) => addDeployment(state, process.argv[5])), Number(delay) || 0);
} else {
  // The connection counts as it is at the push; the build runs on its own.
  const worker = readState(file).builds[slug];
  if (worker) spawn(process.execPath, [__filename, file, "--deploy", delay, worker], { detached: true, stdio: "ignore" }).unref();
}
