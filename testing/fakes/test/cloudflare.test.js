// The fake wrangler's Cloudflare account and the Workers Builds hook of the
// fake gh's repositories, run as the real commands would be.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const tools = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../fake-tools');
const WRANGLER = path.join(tools, 'wrangler/bin/wrangler.js');

let root, project, state;
beforeEach(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'quenfold-cloudflare-'));
  project = path.join(root, 'astro');
  fs.mkdirSync(project);
  // A binding's name before the Worker's is not the Worker's.
  fs.writeFileSync(
    path.join(project, 'wrangler.jsonc'),
    '{\n  // the site\n  "durable_objects": {"bindings": [{"name": "QUENFOLD_WEBHOOK_DEBOUNCER"}]},\n  "name": "shop-site",\n}\n',
  );
  state = path.join(root, 'cloudflare.json');
});
afterEach(() => fs.rmSync(root, { recursive: true, force: true }));

const account = () => JSON.parse(fs.readFileSync(state, 'utf8'));
const setAccount = (fields) => fs.writeFileSync(state, JSON.stringify({ ...(fs.existsSync(state) ? account() : {}), ...fields }));

function wrangler(args, input = '') {
  const ran = spawnSync(process.execPath, [WRANGLER, ...args], {
    cwd: project,
    input,
    encoding: 'utf8',
    env: { ...process.env, FAKE_CLOUDFLARE_STATE: state },
  });
  return { code: ran.status, output: ran.stdout + ran.stderr };
}

test('without an account file the old answers stay', () => {
  const ran = spawnSync(process.execPath, [WRANGLER, 'whoami'], { encoding: 'utf8', env: { ...process.env, FAKE_CLOUDFLARE_STATE: '' } });
  assert.equal(ran.stdout, 'Getting User settings...\n👋 You are logged in as fake@quenfold.invalid\n');
});

test('whoami before and after login, and logout', () => {
  const out = wrangler(['whoami']);
  assert.equal(out.code, 0);
  assert.match(out.output, /You are not authenticated\. Please run `wrangler login`\./);
  assert.doesNotMatch(out.output, /logged in/);

  const login = wrangler(['login']);
  assert.equal(login.code, 0);
  assert.match(login.output, /Successfully logged in\./);
  const signedIn = wrangler(['whoami']);
  assert.equal(signedIn.code, 0);
  assert.match(signedIn.output, /You are logged in with an OAuth Token, associated with the email merchant@example\.com\./);
  assert.match(signedIn.output, /Account Name/);

  assert.match(wrangler(['logout']).output, /Successfully logged out\./);
  assert.match(wrangler(['whoami']).output, /not authenticated/);
});

test('deploy gives the workers address and a deployment', () => {
  assert.match(wrangler(['deploy']).output, /Authentication error \[code: 10000\]/);
  setAccount({ signedIn: true });
  const deployed = wrangler(['deploy']);
  assert.equal(deployed.code, 0);
  assert.match(deployed.output, /^ {2}https:\/\/shop-site\.quenfold-test\.workers\.dev$/m);
  assert.equal(account().workers['shop-site'].deployments.length, 1);
});

test('deployments list with and without --json, and an older wrangler', () => {
  setAccount({
    signedIn: true,
    workers: {
      'shop-site': {
        secrets: [],
        deployments: [
          { id: 'a', created_on: '2026-12-01T10:00:00.000Z' },
          { id: 'b', created_on: '2026-12-02T10:00:00.000Z' },
        ],
      },
    },
  });
  const listed = wrangler(['deployments', 'list', '--name', 'shop-site', '--json']);
  assert.equal(listed.code, 0);
  assert.deepEqual(
    JSON.parse(listed.output).map((d) => [d.id, d.created_on]),
    [
      ['a', '2026-12-01T10:00:00.000Z'],
      ['b', '2026-12-02T10:00:00.000Z'],
    ],
  );
  const plain = wrangler(['deployments', 'list', '--name', 'shop-site']);
  assert.deepEqual(plain.output.match(/^Created: +\S+$/gm), ['Created:     2026-12-01T10:00:00.000Z', 'Created:     2026-12-02T10:00:00.000Z']);

  const unknown = wrangler(['deployments', 'list', '--name', 'other', '--json']);
  assert.equal(unknown.code, 1);
  assert.match(unknown.output, /This Worker does not exist on your account\. \[code: 10007\]/);

  setAccount({ refusesJson: true });
  const refused = wrangler(['deployments', 'list', '--name', 'shop-site', '--json']);
  assert.equal(refused.code, 1);
  assert.match(refused.output, /Unknown argument: json/);
  assert.equal(wrangler(['deployments', 'list', '--name', 'shop-site']).output.match(/^Created: /gm).length, 2);
});

test('secret put: signed out, unknown Worker, then only the name is kept', () => {
  const cases = [
    [{ signedIn: false }, 1, /Authentication error \[code: 10000\]/],
    [{ signedIn: true }, 1, /\[code: 10007\]/],
    [{ signedIn: true, workers: { 'shop-site': { deployments: [], secrets: [] } } }, 0, /Success! Uploaded secret QUENFOLD_WEBHOOK_TOKEN/],
  ];
  for (const [fields, code, output] of cases) {
    setAccount(fields);
    const put = wrangler(['secret', 'put', 'QUENFOLD_WEBHOOK_TOKEN'], 'the-secret-code-value\n');
    assert.equal(put.code, code, JSON.stringify(fields));
    assert.match(put.output, output);
  }
  wrangler(['secret', 'put', 'QUENFOLD_WEBHOOK_TOKEN'], 'another-code-value\n');
  assert.deepEqual(account().workers['shop-site'].secrets, ['QUENFOLD_WEBHOOK_TOKEN']);
  assert.doesNotMatch(fs.readFileSync(state, 'utf8'), /code-value/);
});

test('a push to a connected repository deploys its Worker a little later', async () => {
  const remotes = path.join(root, 'remotes');
  fs.mkdirSync(remotes);
  const env = { ...process.env, FAKE_CLOUDFLARE_STATE: state, FAKE_GH_REMOTES: remotes, FAKE_BUILD_DELAY_MS: '300', GIT_CONFIG_NOSYSTEM: '1' };
  const git = (...args) => execFileSync('git', ['-c', 'user.name=T', '-c', 'user.email=t@example.com', ...args], { cwd: project, env, stdio: 'pipe' });
  git('init', '-q');
  git('add', '-A');
  git('commit', '-q', '-m', 'first');
  setAccount({ signedIn: true, builds: { 'quenfold-test/shop-site': 'shop-site' } });
  execFileSync(path.join(tools, 'gh'), ['repo', 'create', 'shop-site', '--private', '--source', project, '--remote', 'origin', '--push'], { env, stdio: 'pipe' });
  const deployments = () => account().workers?.['shop-site']?.deployments ?? [];
  await until(() => deployments().length === 1);

  // A repository no Worker is connected to builds nothing.
  setAccount({ builds: {} });
  fs.writeFileSync(path.join(project, 'page.txt'), 'more');
  git('add', '-A');
  git('commit', '-q', '-m', 'second');
  git('push', '-q', 'origin', 'HEAD');
  setAccount({ builds: { 'quenfold-test/shop-site': 'shop-site' } });
  fs.writeFileSync(path.join(project, 'page.txt'), 'again');
  git('commit', '-q', '-am', 'third');
  git('push', '-q', 'origin', 'HEAD');
  await until(() => deployments().length === 2);
  await new Promise((done) => setTimeout(done, 600));
  assert.equal(deployments().length, 2, JSON.stringify(account()));
});

async function until(check) {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((done) => setTimeout(done, 50));
  assert.ok(check());
}
