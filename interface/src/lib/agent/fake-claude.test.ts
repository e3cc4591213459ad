// The fake agent's print-mode runs, framed as the core frames them (each
// non-blank output line, each standard-error line as "app.stderr", then
// "app.exit"), fold into the task each scenario stands for.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFake, testKeys } from '$support/test-support';
import { readFieldSettings } from '$lib/sync/collections';
import { WebflowClient } from '$lib/services/webflow';
import { memoryStore, testTransport } from '$support/test-support';
import { emptyClaudeTask, parseClaudeEvents, reduceClaudeTask, type ClaudeTask } from './claude-events';
import { fieldRepairPrompt } from './field-repair.svelte';
import { reviewNotesPrompt } from './site-prompts';
import { readReviewNote } from '$lib/review/notes';
import { answeredNotes } from '$lib/review/stage';
import { handOffLine } from '$lib/terminals/hand-off';
import { noteJson } from '$support/review/notes';

const CLAUDE = resolve(import.meta.dirname, '../../../../testing/fake-tools/claude');
const ARGS = ['-p', '--output-format', 'stream-json', '--verbose', '--include-partial-messages'];

function framed(scenario: string, prompt: string, env: Record<string, string> = {}): Promise<string[]> {
  return new Promise((done, fail) => {
    const child = spawn(CLAUDE, ARGS, { env: { ...process.env, FAKE_CLAUDE_SCENARIO: scenario, ...env } });
    const out: string[] = [];
    const err: string[] = [];
    const lines = (into: string[]) => {
      let rest = '';
      return (chunk: Buffer) => {
        const parts = (rest + chunk.toString('utf8')).split('\n');
        rest = parts.pop() ?? '';
        into.push(...parts.map((l) => l.replace(/\r$/, '')).filter((l) => l.trim()));
      };
    };
    child.stdout.on('data', lines(out));
    child.stderr.on('data', lines(err));
    child.on('error', fail);
    child.on('close', (code) =>
      done([...out, ...err.map((text) => JSON.stringify({ type: 'app.stderr', text })), JSON.stringify({ type: 'app.exit', code })]),
    );
    child.stdin.end(prompt);
  });
}

/** What this test uses of the Webflow fake: a token, a site and its collections. */
interface WebflowCollections {
  addToken(token: string): void;
  addSite(site: { displayName: string; shortName: string }): { id: string };
  addCollection(siteId: string, collection: { displayName: string; fields: { displayName: string; type: string }[] }): { id: string };
  close(): Promise<void>;
}

const fold = (messages: string[]): ClaudeTask => messages.flatMap(parseClaudeEvents).reduce(reduceClaudeTask, emptyClaudeTask());

describe('the fake agent, as the core frames it', () => {
  it.each<[string, Record<string, string>, Partial<ClaudeTask>]>([
    ['', {}, { state: 'done', text: 'Looking at the page.', steps: [expect.objectContaining({ label: 'Read', state: 'done' })] }],
    ['no-result', {}, { state: 'stopped', result: null }],
    ['no-result', { FAKE_CLAUDE_EXIT: '1' }, { state: 'stopped' }],
    ['stderr', { FAKE_CLAUDE_EXIT: '3' }, { state: 'done', stderr: ['warning: first diagnostic', 'warning: second diagnostic'] }],
    ['crlf,invalid-utf8', {}, { state: 'done' }],
  ])('scenario %j %j', async (scenario, env, task) => {
    expect(fold(await framed(scenario, 'Look at the page.', env))).toMatchObject(task);
  });

  describe('fixing fields in the Designer', () => {
    let webflow: { fake: WebflowCollections; base: string };
    beforeAll(async () => {
      webflow = await startFake('webflow/server.js', 'WebflowFake');
    });
    afterAll(() => webflow.fake.close());

    it('sets the first two fields asked for, with Chrome steps and one refused tool', async () => {
      const wf = webflow.fake;
      wf.addToken('t');
      const site = wf.addSite({ displayName: 'Dune', shortName: 'dune' });
      const texts = ['Price Formatted', 'Compare At Price Formatted', 'Image Alt'].map((displayName) => ({ displayName, type: 'PlainText' }));
      const product = wf.addCollection(site.id, { displayName: 'Products', fields: texts });
      const collection = wf.addCollection(site.id, { displayName: 'Collections', fields: [] });
      const ids = { product: product.id, collection: collection.id };
      const client = new WebflowClient({
        token: 't',
        siteId: site.id,
        fileKVStore: memoryStore(),
        transport: testTransport(),
        apiBase: webflow.base,
      });
      const asked = await readFieldSettings(client, ids);
      expect(asked.product.settings).toHaveLength(3);
      const messages = await framed('fix-fields', fieldRepairPrompt('Dune', 'https://designer.invalid/dune', asked), {
        FAKE_CLAUDE_WEBFLOW_CONTROL: `${webflow.base}/__control`,
        FAKE_CLAUDE_CA: join(testKeys(), 'test-ca.pem'),
      });
      const task = fold(messages);
      expect(task.state).toBe('done');
      expect(task.steps.map((s) => [s.label, s.state])).toEqual([
        ['Chrome · tabs create', 'done'],
        ['Chrome · navigate', 'done'],
        ['Chrome · computer', 'done'],
        ['Chrome · computer', 'done'],
        ['Bash', 'failed'],
      ]);
      expect(task.denials).toEqual([{ tool: 'Bash', input: { command: 'ls' } }]);
      const after = await readFieldSettings(client, ids);
      expect(after.product.settings.map((s) => s.field)).toEqual(['Image Alt']);
    });
  });
});

describe('the fake agent answering review notes', () => {
  let site: string;
  beforeAll(() => {
    site = mkdtempSync(join(tmpdir(), 'quenfold-fake-agent-'));
  });
  afterAll(() => rmSync(site, { recursive: true, force: true }));

  const noteAt = (id: string) => `notes/2026-03-02/${id}.json`;
  const read = (id: string) => readReviewNote(noteAt(id), readFileSync(join(site, noteAt(id)), 'utf8'));
  const until = (done: () => boolean) => vi.waitFor(() => expect(done()).toBe(true), { interval: 25 });

  it('answers each note its opening prompt names, then those of a typed hand-off line', async () => {
    mkdirSync(join(site, 'notes/2026-03-02'), { recursive: true });
    mkdirSync(join(site, '.quenfold/prompts'), { recursive: true });
    for (const id of ['100000-aaaa', '110000-bbbb', '120000-cccc']) {
      writeFileSync(join(site, noteAt(id)), JSON.stringify(noteJson({ id })));
    }
    const before = ['100000-aaaa', '110000-bbbb', '120000-cccc'].map(read);
    const prompt = reviewNotesPrompt({ siteName: 'North', paths: [noteAt('100000-aaaa')], platform: 'webflow' });
    const agent = spawn(CLAUDE, [prompt], { cwd: site });
    const exited = new Promise((done) => agent.on('close', done));
    await until(() => read('100000-aaaa').note?.status === 'resolved');
    expect(read('110000-bbbb').note?.status).toBe('open');

    writeFileSync(
      join(site, '.quenfold/prompts/handoff-1.md'),
      reviewNotesPrompt({ siteName: 'North', paths: [noteAt('110000-bbbb')], platform: 'webflow' }),
    );
    writeFileSync(join(site, 'outside.md'), `Fix ${noteAt('120000-cccc')}.`);
    agent.stdin.write(`${handOffLine('outside.md')}\n${handOffLine('.quenfold/prompts/handoff-1.md')}\n`);
    await until(() => read('110000-bbbb').note?.status === 'resolved');
    agent.stdin.end();
    await exited;

    const after = ['100000-aaaa', '110000-bbbb', '120000-cccc'].map(read);
    expect(answeredNotes(before, after).map((f) => f.path)).toEqual([noteAt('100000-aaaa'), noteAt('110000-bbbb')]);
    expect(after[0].note).toMatchObject({ resolution: { by: 'claude', cause: 'site' }, replies: [{ by: 'claude' }] });
  });
});
