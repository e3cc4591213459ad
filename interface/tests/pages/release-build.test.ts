// A release build carries no trace of the test hook.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, inject, it } from 'vitest';

const out = inject('releaseInterfaceDir');

const texts = (folder: string): string[] =>
  readdirSync(folder, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? texts(join(folder, e.name)) : /\.(js|html|css)$/.test(e.name) ? [readFileSync(join(folder, e.name), 'utf8')] : [],
  );

describe('the release build', () => {
  it('has the terminal view and none of the test hook', () => {
    const all = texts(out).join('\n');
    expect(all).toContain('[the shell has ended]');
    for (const trace of ['__quenfoldTest', 'endedViews', 'onparsed', 'testHooks']) expect(all).not.toContain(trace);
  });
});
