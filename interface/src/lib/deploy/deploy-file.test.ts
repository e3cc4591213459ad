import { describe, expect, it } from 'vitest';
import { deployFileText, parseDeployFile } from './deploy-file';

describe('parseDeployFile', () => {
  it.each<[string, string, ReturnType<typeof parseDeployFile>]>([
    [
      'a full file',
      '{"url":"https://dune.workers.dev/x","pushedAt":"2026-03-01T10:00:00Z","deployedAt":"2026-03-01T10:05:00+01:00"}',
      { url: 'https://dune.workers.dev', pushedAt: '2026-03-01T10:00:00.000Z', deployedAt: '2026-03-01T09:05:00.000Z' },
    ],
    [
      'times that are not times',
      '{"url":"https://a.example","deployedAt":"soon","pushedAt":3}',
      { url: 'https://a.example', deployedAt: null, pushedAt: null },
    ],
    ['http', '{"url":"http://a.example"}', null],
    ['credentials', '{"url":"https://me:pw@a.example"}', null],
    ['no url', '{"deployedAt":null}', null],
    ['not JSON', 'url=https://a.example', null],
    ['an array', '["https://a.example"]', null],
  ])('%s', (_, text, expected) => {
    expect(parseDeployFile(text)).toEqual(expected);
  });
});

describe('deployFileText', () => {
  it.each<[string, Parameters<typeof deployFileText>[0], string]>([
    ['an address only', { url: 'https://a.example' }, '{\n  "url": "https://a.example",\n  "deployedAt": null\n}\n'],
    [
      'after a push, in the fixed order',
      { deployedAt: '2026-03-01T10:05:00.000Z', pushedAt: '2026-03-01T10:00:00.000Z', url: 'https://a.example' },
      '{\n  "url": "https://a.example",\n  "pushedAt": "2026-03-01T10:00:00.000Z",\n  "deployedAt": "2026-03-01T10:05:00.000Z"\n}\n',
    ],
  ])('%s', (_, file, text) => {
    expect(deployFileText(file)).toBe(text);
    expect(parseDeployFile(text)).toEqual({ url: file.url, pushedAt: file.pushedAt ?? null, deployedAt: file.deployedAt ?? null });
  });
});
