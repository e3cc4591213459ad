// The interface's structure: imports run one way through the stated order of
// areas, only app/ makes the page's objects, models never reach a screen, the
// core is called only through native/ and the settings are read only in config.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { coreCommands, structureOf, type Structure } from './support/structure';

const SRC = resolve(import.meta.dirname, '../src');
const TABLE = resolve(import.meta.dirname, '../../src/main/command_table.cpp');

/**
 * Module-level objects allowed outside app/, by file: caches and registries
 * that hold no page state of their own, and state that is the module's whole job.
 */
const INSTANCES_ALLOWED: Record<string, string[]> = {
  // One queue of writes per file, shared by every caller that writes it.
  'lib/reports/backups.ts': ['new KeyedChain'],
  'lib/reports/reports.ts': ['new KeyedChain'],
  // What the disk refused, held for every file function until it is written.
  'lib/stores/app-data.ts': ['new DiskWrites'],
};

type Check = keyof Structure;

/** Breaks still to move, each named as the check names it; the list only shrinks. */
const PENDING: Record<Check, string[]> = {
  againstOrder: [],
  mutualPairs: [],
  modelsOnScreens: [],
  instances: [],
  commands: [],
  virtualModules: [],
  settings: [],
};

describe('the interface structure', () => {
  const commands = coreCommands(readFileSync(TABLE, 'utf8'));
  const found = structureOf(SRC, commands, INSTANCES_ALLOWED);

  it('reads the command names from the core table', () => {
    expect(commands.size).toBeGreaterThan(30);
    expect(commands).toContain('git_push');
  });

  it.each<[string, Check]>([
    ['imports against the order', 'againstOrder'],
    ['areas that import each other', 'mutualPairs'],
    ['models that import a screen', 'modelsOnScreens'],
    ['page-wide instances outside app/', 'instances'],
    ['core commands named outside native/', 'commands'],
    ['build-made modules imported outside app/ and routes', 'virtualModules'],
    ['settings read outside lib/config.ts', 'settings'],
  ])('has no %s', (_what, check) => {
    expect(found[check].filter((v) => !PENDING[check].includes(v))).toEqual([]);
    // A break that is gone leaves the list with it.
    expect(PENDING[check].filter((v) => !found[check].includes(v))).toEqual([]);
  });
});

describe('the structure check', () => {
  const root = mkdtempSync(join(tmpdir(), 'structure-'));
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  function plant(files: Record<string, string>): string {
    const src = mkdtempSync(join(root, 'src-'));
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(src, path)), { recursive: true });
      writeFileSync(join(src, path), text);
    }
    return src;
  }

  const base = {
    'lib/native/bridge.ts': 'export const invoke = (cmd: string) => cmd;\n',
    'lib/sync/model.svelte.ts': "import { invoke } from '$lib/native/bridge';\nexport const read = () => invoke('git_log');\n",
    'lib/sync/screens/Panel.svelte': '<script lang="ts">\n  import { read } from \'../model.svelte\';\n  let shown = $state(read());\n</script>\n',
    'lib/app/page.svelte.ts': "import { Model } from '$lib/sync/model.svelte';\nexport const model = new Model();\n",
  };

  const clean = { ...base, 'lib/sync/model.svelte.ts': "import { invoke } from '$lib/native/bridge';\nexport const read = () => 1;\n" };

  it('passes a tree that keeps to the rules', () => {
    expect(structureOf(plant(clean), new Set(['git_log']), {})).toEqual({
      againstOrder: [],
      mutualPairs: [],
      modelsOnScreens: [],
      instances: [],
      commands: [],
      virtualModules: [],
      settings: [],
    });
  });

  it('names the file and the import or object that breaks a rule', () => {
    const found = structureOf(
      plant({
        ...base,
        'lib/native/bridge.ts': "import { read } from '$lib/sync/model.svelte';\nexport const invoke = (cmd: string) => cmd;\n",
        'lib/sync/model.svelte.ts':
          "import { invoke } from '$lib/native/bridge';\nimport Panel from './screens/Panel.svelte';\nexport class Model {}\nexport const model = new Model();\nexport const open = $state({ on: false });\nexport const shop = __QUENFOLD_SETTINGS__.shop;\nexport const read = () => 'git_log';\n",
        'lib/sync/made.ts': 'export const later = () => new Map();\nexport const cache = new Map();\n',
      }),
      new Set(['git_log']),
      {},
    );
    expect(found).toEqual({
      againstOrder: ['lib/native/bridge.ts: $lib/sync/model.svelte'],
      mutualPairs: ['native<->sync'],
      modelsOnScreens: ['lib/sync/model.svelte.ts: ./screens/Panel.svelte'],
      instances: ['lib/sync/model.svelte.ts: new Model', 'lib/sync/model.svelte.ts: $state'],
      commands: ['lib/sync/model.svelte.ts: git_log'],
      virtualModules: [],
      settings: ['lib/sync/model.svelte.ts: __QUENFOLD_SETTINGS__'],
    });
  });

  // Each a way to break a rule that a plain import, `new` or command string would not show.
  it.each<[string, Record<string, string>, Check, string[]]>([
    [
      'an object made at load by a factory',
      {
        'lib/sync/shop.ts': 'export const createShop = () => ({ items: [] as string[] });\n',
        'lib/sync/made.ts':
          "import { createShop } from './shop';\nconst label = (n: number) => `${n} items`;\nexport const title = label(2);\nexport const later = () => createShop();\nexport const shop = createShop();\n",
      },
      'instances',
      ['lib/sync/made.ts: createShop()'],
    ],
    [
      'a type taken from an area above',
      { 'lib/native/bridge.ts': "export type Model = import('$lib/sync/model.svelte').Model;\nexport const invoke = (cmd: string) => cmd;\n" },
      'againstOrder',
      ['lib/native/bridge.ts: $lib/sync/model.svelte'],
    ],
    [
      'a build-made module imported by a feature',
      { 'lib/sync/overlay.ts': "import script from 'virtual:quenfold-overlay';\nexport const length = () => script.length;\n" },
      'virtualModules',
      ['lib/sync/overlay.ts: virtual:quenfold-overlay'],
    ],
    [
      'a command name built from parts',
      {
        'lib/sync/log.ts':
          "import { invoke } from '$lib/native/bridge';\nexport const read = (what: string) => invoke(`git_${what}`);\nexport const say = (n: number) => invoke('git' + '_' + String(n));\nexport const line = (session: string) => `claude${session} --resume`;\n",
      },
      'commands',
      ['lib/sync/log.ts: `git_${what}` (git_log)', "lib/sync/log.ts: 'git' + '_' + String(n) (git_log)"],
    ],
  ])('finds %s', (_what, files, check, expected) => {
    expect(structureOf(plant({ ...clean, ...files }), new Set(['git_log', 'claude_run']), {})[check]).toEqual(expected);
  });
});
