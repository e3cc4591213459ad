import { describe, expect, it, vi } from 'vitest';
import { useSiteFakes } from '$support/test-fakes';
import type { FakeCall } from '$support/fake-bridge';
import { fieldSettingsCheck, groupFieldSettings, readFieldSettings, type FieldSettingsCheck } from '$lib/sync/collections';
import { realClock, type Clock } from '$lib/services/transport';
import type { FieldRepairInput } from '$lib/sync/repair-port';
import { CHROME_TOOL, FieldRepair, fieldRepairPrompt, NO_DESIGNER, quotedName } from './field-repair.svelte';
import { endNote, repairTag, verdictLine, deniedLine, jobLine } from './field-repair-view';

const f = useSiteFakes();
const DESIGNER = 'https://127.0.0.1:47414/designer/shop';
const line = (value: unknown) => JSON.stringify(value);
const init = line({ type: 'system', subtype: 'init', session_id: 's1', model: 'm' });
const step = (id: string, name: string) =>
  line({
    type: 'assistant',
    message: {
      content: [
        { type: 'text', text: `Doing ${name}` },
        { type: 'tool_use', id, name, input: {} },
      ],
    },
  });
const stepDone = (id: string) => line({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: id, content: 'ok' }] } });
const result = (extra: Record<string, unknown> = {}) =>
  line({ type: 'result', subtype: 'success', is_error: false, result: 'Set two fields.', session_id: 's1', ...extra });
const exit = (code: number | null) => line({ type: 'app.exit', code });

const ids = () => ({ product: f.t.cols.product.id, collection: f.t.cols.collection.id });

/** The seeded site with only three settings left: two on products, one on collections. */
async function threeLeft(): Promise<FieldSettingsCheck> {
  const wf = f.fakes.webflow;
  const check = await readFieldSettings(f.t.webflow(), ids());
  const keep = new Set(['Price Formatted', 'Compare At Price Formatted', 'Shopify ID/collection']);
  for (const kind of ['product', 'collection'] as const) {
    for (const s of check[kind].settings) {
      if (keep.has(s.field) || keep.has(`${s.field}/${kind}`)) continue;
      wf.setFieldSettings(f.t.cols[kind].id, s.id, { singleLine: s.want === 'Single line' });
    }
  }
  return readFieldSettings(f.t.webflow(), ids());
}

interface Script {
  messages?: string[];
  /** Done between the steps and the result: what the agent changes in the Designer. */
  act?: () => void;
  after?: string[];
}

/** claude_run answered by the fake core with a scripted run. */
function scriptedRun(script: Script | string) {
  const runs: Record<string, unknown>[] = [];
  let channel: ReturnType<FakeCall['channel']> | null = null;
  f.native.bridge.handle('claude_run', (args, call) => {
    if (typeof script === 'string') throw script;
    runs.push(args.request as Record<string, unknown>);
    channel = call.channel<string>('onEvent');
    for (const m of script.messages ?? []) channel.send(m);
    script.act?.();
    for (const m of script.after ?? []) channel.send(m);
    return runs.length;
  });
  f.native.bridge.handle('claude_stop', () => {
    channel?.send(exit(null));
    return null;
  });
  return { runs, send: (m: string) => channel?.send(m) };
}

function inputFor(check: FieldSettingsCheck, over: Partial<FieldRepairInput> = {}) {
  const verified: FieldSettingsCheck[] = [];
  const input: FieldRepairInput = {
    siteId: f.t.site.id,
    siteName: 'Dune "Shop"\nParis',
    designerUrl: Promise.resolve(DESIGNER),
    check,
    api: f.t.webflow(),
    ids: ids(),
    onverified: (c) => verified.push(c),
    ...over,
  };
  return { input, verified };
}

const ended = (repair: FieldRepair) => vi.waitFor(() => expect(repair.task?.verify.state).toMatch(/done|failed/));

describe('fieldRepair', () => {
  it('three asked, two fixed: one left in one group, read back from Webflow', async () => {
    const check = await threeLeft();
    const wf = f.fakes.webflow;
    const run = scriptedRun({
      messages: [init, step('t1', 'mcp__claude-in-chrome__navigate'), stepDone('t1'), step('t2', 'mcp__claude-in-chrome__computer')],
      act: () => {
        for (const field of ['Price Formatted', 'Compare At Price Formatted']) wf.setFieldSettings(f.t.cols.product.id, field, { singleLine: true });
      },
      after: [stepDone('t2'), result(), exit(0)],
    });
    const repair = new FieldRepair();
    const { input, verified } = inputFor(check);
    repair.fixFields(input);
    expect(repair.task).toMatchObject({ kind: 'fix-fields', asked: 3, verify: { state: 'waiting' } });
    expect(repairTag(repair.task!)).toBe('Working');
    await ended(repair);
    const task = repair.task!;
    expect(task.log).toMatchObject({ state: 'done', text: 'Set two fields.' });
    expect(task.log.steps.map((s) => [s.label, s.state])).toEqual([
      ['Chrome · navigate', 'done'],
      ['Chrome · computer', 'done'],
    ]);
    expect(repairTag(task)).toBe('1 left');
    expect(verdictLine(task)).toBe('1 of 3 still to set, read back from Webflow:');
    expect(groupFieldSettings(task.verify.check!)).toEqual([
      { kind: 'collection', collection: 'Collections', want: 'Single line', fields: ['Shopify ID'] },
    ]);
    expect(verified).toEqual([task.verify.check]);
    expect(endNote(task, Date.now())).toBeNull();
    expect(jobLine(task, Date.now())).toMatch(/^3 settings · .+ · 2 steps$/);
    expect(run.runs).toEqual([{ prompt: fieldRepairPrompt(input.siteName, DESIGNER, check), chrome: true, allowedTools: [CHROME_TOOL] }]);
  });

  it('without a Designer address it fails at once with its line', async () => {
    const check = await threeLeft();
    const run = scriptedRun({ messages: [result(), exit(0)] });
    const repair = new FieldRepair();
    repair.fixFields(inputFor(check, { designerUrl: Promise.resolve(null) }).input);
    await ended(repair);
    expect(repair.task!.log).toMatchObject({ state: 'failed', text: '', stderr: [NO_DESIGNER] });
    expect(repair.task!.verify).toEqual({ state: 'done', check, error: '' });
    expect(repair.task!.finishedAt).not.toBeNull();
    expect(endNote(repair.task!, Date.now())).toBe(`Claude couldn't run: ${NO_DESIGNER}`);
    expect(run.runs).toEqual([]);
  });

  it("a refused run fails with the refusal's text", async () => {
    const check = await threeLeft();
    scriptedRun("Claude Code isn't installed");
    const repair = new FieldRepair();
    repair.fixFields(inputFor(check).input);
    await ended(repair);
    expect(repair.task!.log).toMatchObject({ state: 'failed', stderr: ["Claude Code isn't installed"] });
    expect(endNote(repair.task!, Date.now())).toBe("Claude couldn't run: Claude Code isn't installed");
  });

  it('the time limit stops the run, with its note, and the fields are read back', async () => {
    const check = await threeLeft();
    scriptedRun({ messages: [init, step('t1', 'mcp__claude-in-chrome__navigate')] });
    const repair = new FieldRepair({ limitMs: 50 });
    repair.fixFields(inputFor(check).input);
    await ended(repair);
    const task = repair.task!;
    expect(task).toMatchObject({ timedOut: true, log: { state: 'stopped' }, verify: { state: 'done' } });
    expect(endNote(task, Date.now())).toMatch(/^Stopped after .+: it was taking far longer than it should\.$/);
    expect(repairTag(task)).toBe('3 left');
  });

  it('a stop by hand before any result: its note, and still the read-back', async () => {
    const check = await threeLeft();
    scriptedRun({ messages: [init] });
    const repair = new FieldRepair();
    const { input, verified } = inputFor(check);
    repair.fixFields(input);
    await vi.waitFor(() => expect(f.native.bridge.calls.some((c) => c.cmd === 'claude_run')).toBe(true));
    await repair.stop();
    await ended(repair);
    expect(repair.task!.log.state).toBe('stopped');
    expect(endNote(repair.task!, Date.now())).toBe('Stopped before Claude finished.');
    expect(verified).toHaveLength(1);
  });

  it('an exit before claude_run answers leaves no time limit behind', async () => {
    const check = await threeLeft();
    const armed: number[] = [];
    const clock: Clock = { ...realClock, after: (ms, fn) => (armed.push(ms), realClock.after(ms, fn)) };
    scriptedRun({ messages: [init, result(), exit(0)] });
    f.native.bridge.handle('claude_run', async (args, call) => {
      const channel = call.channel<string>('onEvent');
      for (const m of [init, result(), exit(0)]) channel.send(m);
      await new Promise((r) => setTimeout(r, 20));
      return 1;
    });
    const repair = new FieldRepair({ clock });
    repair.fixFields(inputFor(check).input);
    await ended(repair);
    await new Promise((r) => setTimeout(r, 40));
    expect(repair.task!.log.state).toBe('done');
    expect(armed).toEqual([]);
  });

  it('retry with nothing left runs no agent and reads "All set"', async () => {
    const check = await threeLeft();
    const run = scriptedRun({
      messages: [init],
      act: () => {
        for (const field of ['Price Formatted', 'Compare At Price Formatted'])
          f.fakes.webflow.setFieldSettings(f.t.cols.product.id, field, { singleLine: true });
        f.fakes.webflow.setFieldSettings(f.t.cols.collection.id, 'Shopify ID', { singleLine: true });
      },
      after: [result({ permission_denials: [{ tool_name: 'Bash' }] }), exit(0)],
    });
    const repair = new FieldRepair();
    repair.retry();
    expect(repair.task).toBeNull();
    repair.fixFields(inputFor(check).input);
    await ended(repair);
    expect(deniedLine(repair.task!)).toBe("Claude asked for 1 tool this job doesn't allow, and went on without it.");
    await repair.retry();
    expect(run.runs).toHaveLength(1);
    expect(repair.task).toMatchObject({ asked: 0, log: { state: 'done' }, verify: { state: 'done' } });
    expect(repairTag(repair.task!)).toBe('All set');
    expect(verdictLine(repair.task!)).toBe('Every setting reads back right from Webflow.');
  });

  it('events of a run for another site are dropped', async () => {
    const check = await threeLeft();
    const first = scriptedRun({ messages: [init, result()] });
    const repair = new FieldRepair();
    repair.fixFields(inputFor(check).input);
    await vi.waitFor(() => expect(repair.task?.log.state).toBe('done'));
    // The first run's process has not exited yet when the other site starts.
    scriptedRun({ messages: [init] });
    repair.fixFields(inputFor(check, { siteId: 'other-site', siteName: 'Other' }).input);
    await vi.waitFor(() => expect(repair.task?.log.sessionId).toBe('s1'));
    first.send(line({ type: 'app.stderr', text: 'from the first run' }));
    first.send(exit(0));
    await new Promise((r) => setTimeout(r, 20));
    expect(repair.task).toMatchObject({ siteId: 'other-site', log: { state: 'running', stderr: [] }, verify: { state: 'waiting' } });
    expect(repair.running).toBe(true);
    repair.close();
    expect(repair.task).not.toBeNull();
  });
});

describe('the repair prompt', () => {
  it.each([
    ['plain', 'Dune', '"Dune"'],
    ['a double quote and a line feed', 'Dune "Shop"\nParis', '"Dune  Shop Paris"'],
    ['runs of them, and the ends', '""\r\nDune\r\n""', '"Dune"'],
    ['the 80-character cut', `${'a'.repeat(79)}bcd`, `"${'a'.repeat(79)}b"`],
  ])('a name with %s', (_, name, quoted) => {
    expect(quotedName(name)).toBe(quoted);
  });

  it('lists each collection with settings, prices and lines, and leaves out one without', () => {
    const check: FieldSettingsCheck = {
      product: { name: 'Products', settings: [] },
      collection: {
        name: 'Shop "Collections"',
        settings: [
          { field: 'SEO Description', slug: 'seo', id: '1', setting: 'lines', want: 'Multi line', now: 'Not set' },
          { field: 'Image Alt', slug: 'alt', id: '2', setting: 'lines', want: 'Single line', now: 'Multi line' },
        ],
      },
    };
    expect(fieldRepairPrompt('Dune', DESIGNER, check)).toBe(
      [
        'You are operating the Webflow Designer in the browser for the site "Dune".',
        '',
        `Open ${DESIGNER} in a new tab and wait for the Designer to load.`,
        'Open the CMS panel in the left sidebar. For each collection below, open its Collection settings (the gear next to the collection name), change only the listed fields, save each field, then save the collection.',
        '',
        'Collection "Shop  Collections":',
        '- "SEO Description" (Plain text): set it to Multi line.',
        '- "Image Alt" (Plain text): set it to Single line.',
        '',
        'Rules:',
        '- Change nothing else: no other fields, no field names, no items, no pages, no styles.',
        '- Do not publish the site.',
        '- If a login page, a CAPTCHA, or a dialog that warns about deleting or losing data appears, stop and report it instead of continuing.',
        '- A normal confirmation to save the collection is fine to accept.',
        '',
        'When done, reply with a short report: for each field, its setting before and after as shown in the Designer, and anything unexpected.',
      ].join('\n'),
    );
  });

  it('names a missing collection "Products" or "Collections", prices first', () => {
    const check = fieldSettingsCheck(
      { fields: [{ id: 'p', slug: 'price', displayName: 'Price', type: 'Number', validations: { format: 'integer' } }] as never },
      { fields: [{ id: 'a', slug: 'image-alt', displayName: 'Image Alt', type: 'PlainText' }] as never },
    );
    const prompt = fieldRepairPrompt('Dune', DESIGNER, check);
    expect(prompt).toContain(
      '\n\nCollection "Products":\n- "Price" (Number): set it to Decimal with 2 decimal places (0.00).\n\nCollection "Collections":\n- "Image Alt" (Plain text): set it to Single line.\n\nRules:',
    );
  });
});
