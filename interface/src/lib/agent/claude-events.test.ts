import { describe, expect, it } from 'vitest';
import { emptyClaudeTask, parseClaudeEvents, reduceClaudeTask, toolLabel, type ClaudeEvent, type ClaudeTask } from './claude-events';

const line = (value: unknown) => JSON.stringify(value);
const delta = (d: unknown) => line({ type: 'stream_event', event: { type: 'content_block_delta', index: 0, delta: d } });
const fold = (events: ClaudeEvent[], from: ClaudeTask = emptyClaudeTask()) => events.reduce(reduceClaudeTask, from);
const result = (extra: Record<string, unknown> = {}) =>
  parseClaudeEvents(line({ type: 'result', subtype: 'success', is_error: false, result: 'Done.', session_id: 's2', ...extra }));
const tool = (id: string, name = 'Read') => ({ kind: 'tool.started', tool: { id, name, input: {} } }) as const;

describe('parseClaudeEvents', () => {
  const cut = '{"type":"assistant","message":{"content":[{"type":"text","te';
  it.each<[string, string, ClaudeEvent[]]>([
    ['not JSON', 'warning: hello', [{ kind: 'unparsed', line: 'warning: hello' }]],
    ['a line cut in two', cut, [{ kind: 'unparsed', line: cut }]],
    ['a list as the line', '[{"type":"result"}]', [{ kind: 'unparsed', line: '[{"type":"result"}]' }]],
    ['null', 'null', [{ kind: 'unparsed', line: 'null' }]],
    ['an unknown type', '{"type":"keep_alive"}', [{ kind: 'unparsed', line: '{"type":"keep_alive"}' }]],
    ['stderr', line({ type: 'app.stderr', text: 'warn' }), [{ kind: 'stderr', text: 'warn' }]],
    ['stderr without text', line({ type: 'app.stderr' }), [{ kind: 'stderr', text: '' }]],
    ['exit', line({ type: 'app.exit', code: 3 }), [{ kind: 'exit', code: 3 }]],
    ['exit without a code', line({ type: 'app.exit', code: null }), [{ kind: 'exit', code: null }]],
    [
      'init',
      line({ type: 'system', subtype: 'init', session_id: 's1', model: 'm', mcp_servers: [{ name: 'claude-in-chrome', status: 'connected' }, 'x'] }),
      [{ kind: 'init', sessionId: 's1', model: 'm', mcpServers: [{ name: 'claude-in-chrome', status: 'connected' }] }],
    ],
    ['init without servers', line({ type: 'system', subtype: 'init' }), [{ kind: 'init', sessionId: null, model: null, mcpServers: [] }]],
    ['another system subtype', line({ type: 'system', subtype: 'hook_started' }), []],
    ['compact boundary', line({ type: 'system', subtype: 'compact_boundary' }), []],
    ['a text delta', delta({ type: 'text_delta', text: 'Hi' }), [{ kind: 'text', text: 'Hi' }]],
    ['an empty text delta', delta({ type: 'text_delta', text: '' }), []],
    ['a thinking delta', delta({ type: 'thinking_delta', thinking: 'hm' }), [{ kind: 'thinking', text: 'hm' }]],
    ['an input_json_delta', delta({ type: 'input_json_delta', partial_json: '{"a":' }), []],
    ['another stream event', line({ type: 'stream_event', event: { type: 'message_start' } }), []],
    [
      'a rate limit',
      line({ type: 'rate_limit_event', rate_limit_info: { status: 'allowed' } }),
      [{ kind: 'rate-limit', info: { status: 'allowed' } }],
    ],
    ['a rate limit without info', line({ type: 'rate_limit_event', rate_limit_info: 3 }), [{ kind: 'rate-limit', info: {} }]],
  ])('%s', (_, message, events) => {
    expect(parseClaudeEvents(message)).toEqual(events);
  });

  it('an assistant message with a text and two tool uses gives the message, then each start', () => {
    const a = { type: 'tool_use', id: 't1', name: 'Read', input: { file_path: 'a' } };
    const b = { type: 'tool_use', id: 't2', name: 'Edit', input: null };
    const events = parseClaudeEvents(
      line({ type: 'assistant', message: { content: [{ type: 'text', text: 'Look' }, a, 'junk', { type: 'text', text: 'ing' }, b] } }),
    );
    const tools = [
      { id: 't1', name: 'Read', input: { file_path: 'a' } },
      { id: 't2', name: 'Edit', input: null },
    ];
    expect(events).toEqual([
      { kind: 'message', text: 'Looking', tools },
      { kind: 'tool.started', tool: tools[0] },
      { kind: 'tool.started', tool: tools[1] },
    ]);
    expect(parseClaudeEvents(line({ type: 'assistant' }))).toEqual([{ kind: 'message', text: '', tools: [] }]);
  });

  it.each<[string, unknown, string]>([
    ['a text', '  out  ', 'out'],
    ['a list of text blocks', [{ type: 'text', text: 'a' }, 'x', { type: 'image' }, { type: 'text', text: 'b' }], 'a\n\n\nb'],
    ['an object', { n: 1 }, '{"n":1}'],
    ['nothing', undefined, ''],
    ['701 characters', 'x'.repeat(701), `${'x'.repeat(700)}…`],
    ['700 characters', 'x'.repeat(700), 'x'.repeat(700)],
  ])('a tool result of %s', (_, content, output) => {
    const events = parseClaudeEvents(
      line({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 't1', content, is_error: 'yes' }] } }),
    );
    expect(events).toEqual([{ kind: 'tool.finished', id: 't1', isError: false, output }]);
  });

  it('a failed tool result, and one without an id', () => {
    const events = parseClaudeEvents(
      line({ type: 'user', message: { content: [{ type: 'tool_result', is_error: true, content: 'no' }, { type: 'text' }] } }),
    );
    expect(events).toEqual([{ kind: 'tool.finished', id: '', isError: true, output: 'no' }]);
  });

  it('a result with its numbers, denials and session', () => {
    const [event] = result({
      num_turns: 4,
      duration_ms: 12,
      total_cost_usd: Infinity,
      permission_denials: [{ tool_name: 'Bash', tool_input: { command: 'ls' } }, 7, {}],
    });
    expect(event).toEqual({
      kind: 'result',
      ok: true,
      subtype: 'success',
      text: 'Done.',
      turns: 4,
      durationMs: 12,
      costUsd: null,
      denials: [
        { tool: 'Bash', input: { command: 'ls' } },
        { tool: '', input: undefined },
      ],
      sessionId: 's2',
    });
    expect(parseClaudeEvents(line({ type: 'result' }))).toMatchObject([{ ok: false, subtype: 'unknown', text: '', sessionId: null }]);
    expect(result({ subtype: 'error_max_turns' })[0]).toMatchObject({ ok: false });
    expect(result({ is_error: true })[0]).toMatchObject({ ok: false });
  });
});

describe('reduceClaudeTask', () => {
  it('keeps the task it is given', () => {
    const start = emptyClaudeTask();
    const frozen = structuredClone(start);
    fold([tool('t1'), { kind: 'text', text: 'a' }, { kind: 'stderr', text: 'w' }, ...result()], start);
    expect(start).toEqual(frozen);
  });

  it('streams text, then a whole message replaces it; an empty message changes nothing', () => {
    const streamed = fold([
      { kind: 'text', text: 'Look' },
      { kind: 'text', text: 'ing' },
    ]);
    expect(streamed.text).toBe('Looking');
    expect(fold([{ kind: 'message', text: '', tools: [] }], streamed).text).toBe('Looking');
    expect(fold([{ kind: 'message', text: 'Looked.', tools: [] }], streamed).text).toBe('Looked.');
  });

  it('takes the session of init, unless it has none', () => {
    const task = fold([{ kind: 'init', sessionId: 's1', model: null, mcpServers: [] }]);
    expect(task.sessionId).toBe('s1');
    expect(fold([{ kind: 'init', sessionId: null, model: null, mcpServers: [] }], task).sessionId).toBe('s1');
  });

  it('a repeated tool id adds no step; an unknown result id changes nothing', () => {
    const task = fold([
      tool('t1', 'mcp__claude-in-chrome__navigate'),
      tool('t1', 'Other'),
      tool('t2'),
      { kind: 'tool.finished', id: 't1', isError: false, output: '' },
      { kind: 'tool.finished', id: 't2', isError: true, output: '' },
      { kind: 'tool.finished', id: 'nope', isError: false, output: '' },
    ]);
    expect(task.steps).toEqual([
      { id: 't1', label: 'Chrome · navigate', state: 'done' },
      { id: 't2', label: 'Read', state: 'failed' },
    ]);
  });

  it('keeps the last fifty of fifty-one stderr lines', () => {
    const task = fold(Array.from({ length: 51 }, (_, i): ClaudeEvent => ({ kind: 'stderr', text: `line ${i}` })));
    expect(task.stderr).toHaveLength(50);
    expect(task.stderr[0]).toBe('line 1');
    expect(task.stderr.at(-1)).toBe('line 50');
  });

  it.each<[string, ClaudeEvent[], ClaudeTask['state']]>([
    ['exit 1 before a result', [{ kind: 'exit', code: 1 }], 'stopped'],
    ['exit 0 without a result', [{ kind: 'exit', code: 0 }], 'stopped'],
    ['no exit code and no result', [{ kind: 'exit', code: null }], 'stopped'],
    ['exit 0 after a failed result', [...result({ subtype: 'error_during_execution', is_error: true }), { kind: 'exit', code: 0 }], 'failed'],
    ['a result other than success with is_error false', [...result({ subtype: 'error_max_turns' })], 'failed'],
    ['a kill after a good result', [...result(), { kind: 'exit', code: null }], 'done'],
    ['a good result and exit 0', [...result(), { kind: 'exit', code: 0 }], 'done'],
    [
      'nothing yet',
      [
        { kind: 'thinking', text: 'x' },
        { kind: 'rate-limit', info: {} },
        { kind: 'unparsed', line: 'x' },
      ],
      'running',
    ],
  ])('%s', (_, events, state) => {
    expect(fold(events).state).toBe(state);
  });

  it('a result brings its text, denials and session; an empty text keeps the latest', () => {
    const before = fold([{ kind: 'text', text: 'Working' }]);
    const done = fold(result({ permission_denials: [{ tool_name: 'Bash' }] }), before);
    expect(done).toMatchObject({ text: 'Done.', sessionId: 's2', denials: [{ tool: 'Bash' }] });
    expect(done.result?.subtype).toBe('success');
    expect(fold(result({ result: '', session_id: undefined }), before)).toMatchObject({ text: 'Working', sessionId: null });
  });
});

it.each([
  ['mcp__claude-in-chrome__read_page', 'Chrome · read page'],
  ['mcp__claude_ai_Webflow__list_sites', 'Webflow · list sites'],
  ['mcp__claude_ai_Figma__get_code', 'Figma · get code'],
  ['mcp__figma__get_image', 'Figma · get image'],
  ['mcp__claude_ai_Google-Drive__search', 'Google Drive · search'],
  ['mcp__my__odd__tool', 'my · odd  tool'],
  ['mcp__some_server--x__go', 'some server x · go'],
  ['Read', 'Read'],
  ['mcp__', 'mcp__'],
])('toolLabel(%s)', (name, label) => {
  expect(toolLabel(name)).toBe(label);
});
