import { describe, expect, it } from 'vitest';
import {
  displayDate,
  displayMessage,
  githubRepository,
  handSavedMessage,
  historyEntries,
  nextRepositoryName,
  repositoryName,
  shorten,
  taskMessage,
  validRepositoryName,
} from './history-text';
import { IGNORE_LIST, withIgnoreList } from './ignore-list';

describe('repository names', () => {
  it.each([
    ['Café Déjà Vu!', 'cafe-deja-vu'],
    ['  The  Shop ', 'the-shop'],
    ['!!! ***', 'astro-site'],
    ['', 'astro-site'],
    ['ﬁne Ｓhop', 'fine-shop'],
    [`${'a'.repeat(59)} b`, 'a'.repeat(59)],
  ])('%j gives %s', (site, name) => {
    expect(repositoryName(site)).toBe(name);
  });

  it.each([
    ['shop-7', 'shop-8'],
    ['shop', 'shop-2'],
    ['shop-2-9', 'shop-2-10'],
    ['shop-', 'shop--2'],
  ])('after %s comes %s', (name, next) => {
    expect(nextRepositoryName(name)).toBe(next);
  });

  it.each([
    ['a', true],
    ['a'.repeat(100), true],
    ['.hidden', true],
    ['my_site-2.0', true],
    ['a'.repeat(101), false],
    ['.', false],
    ['..', false],
    ['a b', false],
    ['café', false],
    ['', false],
  ])('%j is valid: %s', (name, valid) => {
    expect(validRepositoryName(name)).toBe(valid);
  });
});

describe('githubRepository', () => {
  it.each([
    ['https://github.com/quenfold-test/shop.git', 'quenfold-test/shop'],
    ['  HTTPS://WWW.GitHub.com/Owner/Repo/  ', 'Owner/Repo'],
    ['git@github.com:owner/repo.git', 'owner/repo'],
    ['ssh://git@github.com/owner/repo', 'owner/repo'],
  ])('%s is %s', (remote, slug) => {
    expect(githubRepository(remote)).toEqual({ slug, url: `https://github.com/${slug}` });
  });

  it.each(['https://gitlab.com/owner/repo', 'https://github.com/owner', 'https://github.com/owner/repo/tree/main', '/srv/git/shop.git', 'http://github.com/o/r', 'https://github.com/o w/r'])(
    '%s is not one',
    (remote) => {
      expect(githubRepository(remote)).toBeNull();
    },
  );
});

describe('version messages', () => {
  it.each([
    ['  Saved by hand ', 'Saved by hand'],
    ['', 'Saved version'],
    ['Revert "Changed the header"', 'Undid: Changed the header'],
    ['Revert "Revert "Changed the header""', 'Put back: Changed the header'],
    ['Reapply "Changed the header"', 'Put back: Changed the header'],
    ['Revert the header', 'Revert the header'],
  ])('%j shows as %j', (message, shown) => {
    expect(displayMessage(message)).toBe(shown);
  });

  it('shortens the hand-saved message', () => {
    expect(handSavedMessage('  \n ')).toBe('Saved by hand');
    expect(handSavedMessage(' New\n\tfooter ')).toBe('New footer');
    const long = handSavedMessage(`${'a'.repeat(118)} bcd`);
    expect(long).toBe(`${'a'.repeat(118)}…`);
    expect(shorten('abcdef', 6)).toBe('abcdef');
  });

  it.each<[Parameters<typeof taskMessage>, string]>([
    [['astro'], 'Built from Figma'],
    [['update'], 'Updated the project'],
    [['deploy', { deploy: 'deploy' }], 'Got the site ready to put online'],
    [['deploy', { deploy: 'updates' }], 'Prepared automatic updates'],
    [['deploy'], 'Prepared automatic updates'],
    [['site'], 'Changes made with Claude'],
    [['site', { notes: ['', '  '] }], 'Changes made with Claude'],
    [['site', { notes: ['Logo', 'Logo', ' Footer  gap '] }], 'Fixed notes: Logo, Footer gap'],
    [['site', { notes: ['A', 'B', 'C', 'D', 'E'] }], 'Fixed notes: A, B, C and 2 more'],
    [['site', { notes: ['x'.repeat(50)] }], `Fixed notes: ${'x'.repeat(39)}…`],
  ])('%j saves %j', (args, message) => {
    expect(taskMessage(...args)).toBe(message);
  });
});

describe('dates and the list', () => {
  const now = new Date(2026, 5, 10, 15, 0);
  it.each([
    [new Date(2026, 5, 10, 9, 5), 'Today, 09:05'],
    [new Date(2026, 5, 9, 23, 59), 'Yesterday, 23:59'],
    [new Date(2026, 0, 3, 7, 30), '3 Jan, 07:30'],
    [new Date(2025, 11, 31, 12, 0), '31 Dec 2025, 12:00'],
  ])('%s shows as %s', (at, shown) => {
    expect(displayDate(at.toISOString(), now)).toBe(shown);
  });

  it('shows nothing for a date that does not parse', () => {
    expect(displayDate('yesterday', now)).toBe('');
  });

  it.each([
    [19, false],
    [20, true],
  ])('with %i versions the oldest can be undone: %s', (count, oldest) => {
    const entries = Array.from({ length: count }, (_, i) => ({ sha: `${i}`.padStart(40, '0'), date: now.toISOString(), message: `v${i}` }));
    const lines = historyEntries(entries, now);
    expect(lines.slice(0, -1).every((l) => l.undoable)).toBe(true);
    expect(lines.at(-1)!.undoable).toBe(oldest);
    expect(lines[0]).toEqual({ sha: entries[0].sha, message: 'v0', when: 'Today, 15:00', undoable: true });
  });
});

describe('the ignore list', () => {
  const all = IGNORE_LIST.join('\n') + '\n';
  it.each<[string | null, string]>([
    [null, all],
    ['  \n\n', all],
    ['/dist/\nlogs\n\n\n', `/dist/\nlogs\n${IGNORE_LIST.filter((e) => e !== 'dist').join('\n')}\n`],
    [all, all],
    [`# mine\n/node_modules/\n dist \n.astro/\n/.wrangler\n.dev.vars\n.env*\n.quenfold`, `# mine\n/node_modules/\n dist \n.astro/\n/.wrangler\n.dev.vars\n.env*\n.quenfold`],
  ])('%j becomes %j', (old, next) => {
    expect(withIgnoreList(old)).toBe(next);
  });
});
