import { afterEach, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$support/fake-bridge';
import { rawFileUrl, toolAvailable } from './skills';

let bridge: FakeBridge | undefined;
afterEach(() => bridge?.uninstall());

it.each<[string, () => unknown, boolean]>([
  ['a path', () => '/usr/bin/pnpm', true],
  ['null', () => null, false],
  ['a failure', () => Promise.reject('the lookup failed'), false],
])('toolAvailable when tool_path answers %s', async (_, answer, available) => {
  bridge = installFakeBridge({ tool_path: answer });
  expect(await toolAvailable('pnpm')).toBe(available);
  expect(bridge.calls).toEqual([{ cmd: 'tool_path', args: { name: 'pnpm' } }]);
});

it('a raw file of a repository lies below the host by owner, name, branch and path', () => {
  expect(rawFileUrl('o/r', '.claude-plugin/plugin.json', 'main', 'https://raw.example')).toBe(
    'https://raw.example/o/r/main/.claude-plugin/plugin.json',
  );
});
