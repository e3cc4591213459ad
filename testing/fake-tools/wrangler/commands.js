// The fake wrangler's commands against the account in $FAKE_CLOUDFLARE_STATE,
// answering in wrangler's own words and exit codes.
"use strict";
const crypto = require("node:crypto");
const { readState, updateState, addDeployment, workerNameIn } = require("./cloudflare");

const RULE = "─".repeat(19);
const banner = (state) => ` ⛅️ wrangler ${state.refusesJson ? "2.20.0" : "4.20.0"}\n${RULE}\n`;

// How the Cloudflare API's refusals read in wrangler's output.
function apiError(state, route, text, code) {
  return (
    `✘ [ERROR] A request to the Cloudflare API (/accounts/${state.accountId}/workers/scripts/${route}) failed.\n\n` +
    `  ${text} [code: ${code}]\n\n` +
    "If you think this is a bug, please open an issue at: https://github.com/cloudflare/workers-sdk/issues/new/choose\n"
  );
}
const signedOut = (state, route) => apiError(state, route, "Authentication error", 10000);
const unknownWorker = (state, route) => apiError(state, route, "This Worker does not exist on your account.", 10007);

function whoami(state) {
  if (!state.signedIn) return { out: `${banner(state)}Getting User settings...\nYou are not authenticated. Please run \`wrangler login\`.\n` };
  const name = state.accountName.padEnd(21);
  return {
    out:
      `${banner(state)}Getting User settings...\n` +
      `👋 You are logged in with an OAuth Token, associated with the email ${state.email}.\n` +
      `┌───────────────────────┬──────────────────────────────────┐\n` +
      `│ Account Name          │ Account ID                       │\n` +
      `├───────────────────────┼──────────────────────────────────┤\n` +
      `│ ${name} │ ${state.accountId} │\n` +
      `└───────────────────────┴──────────────────────────────────┘\n` +
      `🔓 Token Permissions:\nScope (Access)\n- account (read)\n- workers (write)\n- workers_scripts (write)\n`,
  };
}

function listDeployments(state, args) {
  const name = args[args.indexOf("--name") + 1];
  if (args.includes("--json") && state.refusesJson) {
    return { code: 1, err: `${banner(state)}\n✘ [ERROR] Unknown argument: json\n` };
  }
  if (!state.signedIn) return { code: 1, err: signedOut(state, `${name}/deployments`) };
  const worker = state.workers[name];
  if (!worker) return { code: 1, err: unknownWorker(state, `${name}/deployments`) };
  const recent = worker.deployments.slice(-10);
  if (args.includes("--json")) {
    const entries = recent.map((d) => ({
      id: d.id,
      source: "wrangler",
      strategy: "percentage",
      author_email: state.email,
      created_on: d.created_on,
      annotations: { "workers/triggered_by": "deployment" },
      versions: [{ version_id: d.id, percentage: 100 }],
    }));
    return { out: JSON.stringify(entries, null, 2) + "\n" };
  }
  const blocks = recent.map(
    (d) =>
      `Created:     ${d.created_on}\nAuthor:      ${state.email}\nSource:      Upload\nMessage:     -\n` +
      `Version(s):  (100%) ${d.id}\n                 Created:  ${d.created_on}\n`,
  );
  return { out: banner(state) + blocks.join("\n") };
}

function deploy(file, state, dir) {
  if (!state.signedIn) return { code: 1, err: signedOut(state, "") };
  const name = workerNameIn(dir);
  if (!name) return { code: 1, err: "✘ [ERROR] You need to provide a name for your Worker.\n" };
  const deployment = updateState(file, (s) => addDeployment(s, name));
  return {
    out:
      `${banner(state)}Total Upload: 48.20 KiB / gzip: 11.63 KiB\nUploaded ${name} (2.10 sec)\n` +
      `Deployed ${name} triggers (0.81 sec)\n  https://${name}.${state.subdomain}.workers.dev\n` +
      `Current Version ID: ${deployment.id}\n`,
  };
}

function putSecret(file, state, dir, args, value) {
  const flag = args.indexOf("--name");
  const name = flag >= 0 ? args[flag + 1] : workerNameIn(dir);
  const secret = args[2];
  if (!name) return { code: 1, err: "✘ [ERROR] Required Worker name missing. Please specify the Worker name in your Wrangler configuration file, or pass it as an argument with `--name <worker-name>`\n" };
  if (!state.signedIn) return { code: 1, err: signedOut(state, `${name}/secrets`) };
  if (!state.workers[name]) return { code: 1, err: unknownWorker(state, `${name}/secrets`) };
  if (value === "") return { code: 1, err: "✘ [ERROR] Secret value can't be empty.\n" };
  updateState(file, (s) => {
    const kept = s.workers[name].secrets;
    if (!kept.includes(secret)) kept.push(secret);
  });
  return { out: `${banner(state)}🌀 Creating the secret for the Worker "${name}" \n✨ Success! Uploaded secret ${secret}\n` };
}

function signIn(file, state, signedIn) {
  updateState(file, (s) => (s.signedIn = signedIn));
  if (!signedIn) return { out: `${banner(state)}Successfully logged out.\n` };
  const link = `https://dash.cloudflare.com/oauth2/auth?response_type=code&client_id=54d11594-84e4-41aa-b438-e81b8fa78ee7&state=${crypto.randomUUID()}`;
  return { out: `${banner(state)}Attempting to login via OAuth...\nOpening a link in your default browser: ${link}\nSuccessfully logged in.\n` };
}

/** Answers {out, err, code} for one command; `input` is what came on stdin. */
function run(file, args, dir, input) {
  const state = readState(file);
  const [command, sub] = args;
  if (command === "whoami") return whoami(state);
  if (command === "login") return signIn(file, state, true);
  if (command === "logout") return signIn(file, state, false);
  if (command === "deploy") return deploy(file, state, dir);
  if (command === "deployments" && sub === "list") return listDeployments(state, args);
  if (command === "secret" && sub === "put") {
    return putSecret(file, state, dir, args, input.endsWith("\n") ? input.slice(0, -1) : input);
  }
  return { code: 1, err: `✘ [ERROR] Unknown arguments: ${args.join(" ")}\n` };
}

module.exports = { run };
