// Wrangler's answers in its own words: whoami, secret put, deployments list.
import { describe, expect, it } from 'vitest';
import { firstDeploymentAfter, jsonRefused, loginFrom, secretOutcome, type Login } from './cloudflare';

const ran = (output: string, code: number | null = 0) => ({ ran: true as const, code, output });

describe('sign-in', () => {
  it.each<[string, Login, Parameters<typeof loginFrom>[0]]>([
    ['not run', { state: 'unknown' }, { ran: false }],
    ['no answer', { state: 'unknown' }, null],
    [
      'OAuth, with colours',
      { state: 'in', who: 'ada@example.test' },
      ran('\x1b[1m👋 You are logged in with an OAuth Token, associated with the email ada@example.test.\x1b[0m\n┌──────────┐\n│ Account Name │'),
    ],
    ['an API token', { state: 'in', who: null }, ran('You are logged in with an API Token.\n')],
    ['signed in but failing', { state: 'unknown' }, ran('You are logged in with an API Token.\n', 1)],
    ['signed out', { state: 'out' }, ran('You are not authenticated. Please run `wrangler login`.\n')],
    ['signed out, on stderr and exit 1', { state: 'out' }, ran('✘ [ERROR] Not logged in.\n', 1)],
    ['a word on logging in while signed in', { state: 'in', who: null }, ran('You are logged in as x. Run wrangler login to switch.')],
    ['anything else', { state: 'unknown' }, ran('npm error could not determine executable to run', 1)],
  ])('%s', (_, expected, answer) => {
    expect(loginFrom(answer)).toEqual(expected);
  });
});

describe('secret put', () => {
  it.each<[string, Parameters<typeof secretOutcome>[0], ReturnType<typeof secretOutcome>]>([
    ['stored', { ran: true, ok: true, code: 0, output: '✨ Success! Uploaded secret QUENFOLD_WEBHOOK_TOKEN' }, { outcome: 'ok' }],
    [
      'no Worker yet',
      { ran: true, ok: false, code: 1, output: 'There doesn\'t seem to be a Worker called "dune". Create a new Worker?' },
      { outcome: 'not-deployed', note: 'Put the site online first.' },
    ],
    [
      'the API code of a missing Worker',
      { ran: true, ok: false, code: 1, output: '✘ [ERROR] A request to the Cloudflare API failed. [code: 10007]' },
      { outcome: 'not-deployed', note: 'Put the site online first.' },
    ],
    [
      'signed out',
      { ran: true, ok: false, code: 1, output: 'Authentication error [code: 10000]' },
      { outcome: 'signed-out', note: 'Sign in to Cloudflare first.' },
    ],
    [
      'another failure',
      { ran: true, ok: false, code: 1, output: 'rate limited' },
      { outcome: 'failed', note: "Cloudflare didn't take it. Try again." },
    ],
    [
      'not run',
      { ran: false, ok: false },
      { outcome: 'failed', note: "Studio couldn't reach Cloudflare's tool. Check that the project's packages are installed." },
    ],
  ])('%s', (_, answer, expected) => {
    expect(secretOutcome(answer)).toEqual(expected);
  });
});

describe('deployments', () => {
  const pushed = '2026-03-01T10:00:00.000Z';
  it.each<[string, string, string | null]>([
    [
      'a JSON list after npm warnings',
      'npm warn exec x\n[{"id":"a","created_on":"2026-03-01T09:00:00Z"},{"id":"c","created_on":"2026-03-01T10:09:00Z"},{"id":"b","createdOn":"2026-03-01T10:04:00.5Z"}]',
      '2026-03-01T10:04:00.500Z',
    ],
    [
      "a JSON list with npm's warning after it",
      '[{"id":"a","note":"a ] in a \\"string\\"","created_on":"2026-03-01T10:02:00Z"}]\nnpm warn Unknown cli config "--install".\n',
      '2026-03-01T10:02:00.000Z',
    ],
    ['an object with deployments', '{"deployments":[{"created":"2026-03-01T10:00:01Z"}]}', '2026-03-01T10:00:01.000Z'],
    ['only deployments before the push, or at it', `[{"created_on":"2026-03-01T09:00:00Z"},{"created_on":"${pushed}"}]`, null],
    [
      'an older list in lines',
      'Deployment ID: a\nCreated:     2026-03-01T09:00:00Z\n\nDeployment ID: b\nCreated: 2026-03-01T10:30:00Z\n',
      '2026-03-01T10:30:00.000Z',
    ],
    ['nothing', 'No deployments found.', null],
  ])('%s', (_, output, expected) => {
    expect(firstDeploymentAfter(output, pushed)).toBe(expected);
  });

  it.each<[string, Parameters<typeof jsonRefused>[0], boolean]>([
    ['an unknown argument', ran('✘ [ERROR] Unknown argument: json', 1), true],
    ['an unknown option', ran('error: unknown option --json', 1), true],
    ['a listing', ran('[]'), false],
    ['another failure', ran('Not logged in', 1), false],
  ])('json refused: %s', (_, answer, refused) => {
    expect(jsonRefused(answer)).toBe(refused);
  });
});
