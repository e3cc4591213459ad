// Makes a throwaway key folder, then runs the fakes' contract tests with
// the test CA trusted.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { limit } from './limits.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const keys = fs.mkdtempSync(path.join(os.tmpdir(), 'quenfold-fake-keys-'));
let code = 1;
try {
  const made = spawnSync(path.join(here, '../../make-test-keys'), [keys], { stdio: 'inherit' });
  if (made.status !== 0) throw new Error('make-test-keys failed');
  const files = fs.readdirSync(here).filter((f) => f.endsWith('.test.js')).map((f) => path.join(here, f));
  const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', `--test-timeout=${limit(120_000)}`, ...files, ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, QUENFOLD_TEST_KEYS: keys, NODE_EXTRA_CA_CERTS: path.join(keys, 'test-ca.pem') },
  });
  code = run.status ?? 1;
} finally {
  fs.rmSync(keys, { recursive: true, force: true });
}
process.exit(code);
