#!/usr/bin/env node
// Fake wrangler. $FAKE_WRANGLER_MODE picks the behaviour: "" (answers the
// command), "stderr-only", "exit1", "invalid-utf8", "sleep", "repeat" (writes
// $FAKE_WRANGLER_COUNT times "é"), "crlf", "pad" ($FAKE_WRANGLER_COUNT
// characters before the echoed secret). $FAKE_CLOUDFLARE_STATE, when set,
// gives it a Cloudflare account instead (commands.js).
"use strict";
const mode = process.env.FAKE_WRANGLER_MODE || "";
const count = Number(process.env.FAKE_WRANGLER_COUNT || "0");
const args = process.argv.slice(2);
const out = (s) => process.stdout.write(s);
const err = (s) => process.stderr.write(s);

function finish(code) {
  process.stdout.end(() => process.stderr.end(() => process.exit(code)));
}

// With a Cloudflare account of its own, wrangler answers as the real one.
const stateFile = process.env.FAKE_CLOUDFLARE_STATE;
if (stateFile) {
  const { run } = require("../commands");
  const answer = (input) => {
    const { out: text = "", err: problem = "", code = 0 } = run(stateFile, args, process.cwd(), input);
    out(text);
    err(problem);
    finish(code);
  };
  if (args[0] !== "secret") return answer("");
  let input = "";
  process.stdin.setEncoding("utf8");
  process.stdin.on("data", (chunk) => (input += chunk));
  process.stdin.on("end", () => answer(input));
  return;
}

if (mode === "sleep") {
  out("waiting\n");
  setInterval(() => {}, 1000);
  return;
}
if (mode === "stderr-only") {
  err("✘ [ERROR] Not logged in.\n");
  return finish(1);
}
if (mode === "exit1") {
  out("partial\n");
  err("failed\n");
  return finish(1);
}
if (mode === "invalid-utf8") {
  process.stdout.write(Buffer.from([0x61, 0xff, 0xfe, 0x62]));
  err("stderr is fine\n");
  return finish(0);
}
if (mode === "repeat") {
  out("é".repeat(count));
  return finish(0);
}

const [command, sub] = args;
if (command === "whoami") {
  out("Getting User settings...\n👋 You are logged in as fake@quenfold.invalid\n");
  err("▲ [WARNING] fake wrangler\n");
  return finish(0);
}
if (command === "deployments" && sub === "list") {
  const name = args[args.indexOf("--name") + 1];
  const env = `NO_COLOR=${process.env.NO_COLOR} CI=${process.env.CI} ` +
    `WRANGLER_SEND_METRICS=${process.env.WRANGLER_SEND_METRICS}`;
  if (args[args.length - 1] === "--json") {
    out(JSON.stringify([{ id: "dep-1", name, env, args }]));
  } else {
    out(`Deployment ID: dep-1\nWorker: ${name}\n${env}\nargs: ${args.join(" ")}\n`);
  }
  return finish(0);
}
if (command === "secret" && sub === "put") {
  let input = "";
  process.stdin.setEncoding("utf8");
  process.stdin.on("data", (chunk) => (input += chunk));
  process.stdin.on("end", () => {
    const value = input.endsWith("\n") ? input.slice(0, -1) : input;
    const eol = mode === "crlf" ? "\r\n" : "\n";
    out("x".repeat(mode === "pad" ? count : 0));
    out(`Got ${value}${eol}`);
    err(`Stored ${value} as ${args[2]}${eol}`);
    finish(0);
  });
  return;
}
err(`fake wrangler: unknown command ${args.join(" ")}\n`);
finish(1);
