import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import type { NoticeOptions } from '../notices';
import { CHANGE_KINDS, changeGroups, releaseDate, releaseFor, releases, type Release } from './releases';

type Notice = typeof import('./changelog-notice.svelte');
let native: FakeNative | undefined;

afterEach(async () => {
  vi.restoreAllMocks();
  await native?.cleanup();
  native = undefined;
});

/** One start of the app: a fresh page on the same files, its notices recorded. */
async function start(version: string) {
  vi.resetModules();
  const { ChangelogNotice } = (await import('./changelog-notice.svelte')) as Notice;
  const shown: [string, NoticeOptions][] = [];
  const notice = new ChangelogNotice(undefined, (title, options) => shown.push([title, options]));
  await notice.started(version);
  return { notice, shown };
}

const storeFile = () => join(native!.appData, 'stores/changelog.json');

// Each start imports the page's modules afresh, which takes a while on a busy machine.
describe('the notice of a new version', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('shows once for 2.1.5 on a first start, remembered in changelog.json', async () => {
    native = installFakeNative();
    expect(existsSync(storeFile())).toBe(false);
    const first = await start('2.1.5');
    expect(first.shown).toHaveLength(1);
    const [title, options] = first.shown[0];
    expect([title, options.description, options.duration, options.action?.label]).toEqual([
      'Quenfold Studio 2.1.5',
      releaseFor('2.1.5')!.summary,
      12_000,
      "What's new",
    ]);
    expect(JSON.parse(readFileSync(storeFile(), 'utf8'))).toEqual({ changelogSeen: '2.1.5' });
    expect([first.notice.version, first.notice.open]).toEqual(['2.1.5', false]);
    options.action!.onClick();
    expect(first.notice.open).toBe(true);

    const next = await start('2.1.5');
    expect(next.shown).toEqual([]);
    expect(next.notice.version).toBe('2.1.5');
  });

  it('shows again at the next start when the store cannot be written', async () => {
    native = installFakeNative({
      'plugin:fs|write_text_file': () => {
        throw 'Read-only file system (os error 30)';
      },
    });
    expect((await start('2.1.5')).shown.map(([title]) => title)).toEqual(['Quenfold Studio 2.1.5']);
    expect((await start('2.1.5')).shown.map(([title]) => title)).toEqual(['Quenfold Studio 2.1.5']);
  });

  it('announces a newer version after an older one, and never a version without notes', async () => {
    native = installFakeNative();
    expect((await start('2.1.4')).shown).toHaveLength(1);
    expect((await start('2.1.5')).shown).toHaveLength(1);
    const unknown = await start('9.9.9');
    expect([unknown.shown, unknown.notice.version]).toEqual([[], '9.9.9']);
    expect(JSON.parse(readFileSync(storeFile(), 'utf8'))).toEqual({ changelogSeen: '2.1.5' });
  });
});

describe('the release notes', () => {
  it('hold every version once, newest first, with valid dates and known kinds', () => {
    const versions = releases.map((r) => r.version);
    expect(new Set(versions).size).toBe(versions.length);
    const number = (v: string) => v.split('.').reduce((n, part) => n * 1000 + Number(part), 0);
    for (const v of versions) expect(v).toMatch(/^\d+\.\d+\.\d+$/);
    expect([...versions].sort((a, b) => number(b) - number(a))).toEqual(versions);
    expect([versions.at(-1), versions[0]]).toEqual(['2.0.0', '2.1.5']);
    const kinds = CHANGE_KINDS.map((k) => k.kind);
    for (const release of releases) {
      expect(release.date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
      expect(new Date(`${release.date}T00:00:00Z`).toISOString().slice(0, 10)).toBe(release.date);
      expect(release.summary.trim()).not.toBe('');
      expect(release.changes.length).toBeGreaterThan(0);
      for (const change of release.changes) expect(kinds).toContain(change.kind);
    }
    const dates = releases.map((r) => r.date);
    expect([...dates].sort().reverse()).toEqual(dates);
  });

  it('have an entry for the version the core reports', () => {
    const header = readFileSync(join(import.meta.dirname, '../../../../../context/app_config.h'), 'utf8');
    const version = /kVersion = "([^"]+)"/.exec(header)?.[1];
    expect(version).toBeDefined();
    expect(releaseFor(version!)?.version).toBe(version);
  });

  it('read dates as day, month and year', () => {
    expect(['2026-11-06', '2026-01-31', '2027-12-01'].map(releaseDate)).toEqual(['6 Nov 2026', '31 Jan 2026', '1 Dec 2027']);
  });

  it('group a release by kind in display order, without the kinds it has none of', () => {
    const release: Release = {
      version: '2.0.9',
      date: '2026-07-01',
      summary: 'x',
      changes: [
        { kind: 'fixed', text: 'f1' },
        { kind: 'new', text: 'n1' },
        { kind: 'fixed', text: 'f2' },
        { kind: 'better', text: 'b1' },
      ],
    };
    expect(changeGroups(release)).toEqual([
      { kind: 'new', label: 'New', texts: ['n1'] },
      { kind: 'better', label: 'Better', texts: ['b1'] },
      { kind: 'fixed', label: 'Fixed', texts: ['f1', 'f2'] },
    ]);
  });
});
