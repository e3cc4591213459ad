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
};

type Check = keyof Structure;

/** Breaks still to move, each named as the check names it; the list only shrinks. */
const PENDING: Record<Check, string[]> = {
  againstOrder: [
    'lib/agent/site-agent.svelte.ts: $lib/build/instance.svelte',
    'lib/build/instance.svelte.ts: $lib/review/addresses',
    'lib/reports/screens/site-cms.ts: $lib/sync/model.svelte',
    'lib/sites/app-state.svelte.ts: $lib/autosync/auto-sync',
    'lib/sites/instance.svelte.ts: $lib/autosync/auto-sync',
    'lib/sites/instance.svelte.ts: $lib/sync/model.svelte',
    'lib/sync/screens/sync-actions.ts: $lib/agent/claude-code.svelte',
    'lib/sync/screens/sync-actions.ts: $lib/agent/field-repair.svelte',
    'lib/sync/screens/sync-actions.ts: $lib/build/instance.svelte',
  ],
  mutualPairs: [
    'agent<->build',
    'agent<->sync',
    'autosync<->sites',
    'build<->review',
    'build<->sync',
    'reports<->sync',
    'sites<->sync',
  ],
  modelsOnScreens: [
    'lib/agent/site-agent.svelte.ts: $lib/sync/screens/sync-actions',
    'lib/deploy/online.svelte.ts: $lib/sync/screens/sync-actions',
    'lib/review/actions.ts: ./screens/texts',
    'lib/review/review-page.svelte.ts: $lib/sync/screens/sync-actions',
    'lib/review/review-page.svelte.ts: ./screens/act',
    'lib/review/review-page.svelte.ts: ./screens/texts',
  ],
  instances: [
    'lib/agent/claude-code.svelte.ts: new ClaudeCode',
    'lib/agent/field-repair.svelte.ts: new FieldRepair',
    'lib/agent/site-agent.svelte.ts: new SiteAgent',
    'lib/auth/sign-in.svelte.ts: new SignInModel',
    'lib/build/BuildSection.svelte: $state',
    'lib/build/instance.svelte.ts: new ProjectHistory',
    'lib/build/instance.svelte.ts: new FileKVStore',
    'lib/build/instance.svelte.ts: new CustomScripts',
    'lib/build/instance.svelte.ts: new TemplateReader',
    'lib/build/instance.svelte.ts: new PlanModel',
    'lib/build/instance.svelte.ts: new PlanActions',
    'lib/build/instance.svelte.ts: new LoaderChecks',
    'lib/build/instance.svelte.ts: new SiteActions',
    'lib/deploy/instance.ts: new DeployModel',
    'lib/deploy/online.svelte.ts: $state',
    'lib/review/review-page.svelte.ts: new IterateSession',
    'lib/review/review-page.svelte.ts: new ReviewPage',
    'lib/shell/changelog/changelog-notice.svelte.ts: new ChangelogNotice',
    'lib/shell/minute-clock.svelte.ts: new MinuteClock',
    'lib/sites/instance.svelte.ts: new Terminals',
    'lib/sites/instance.svelte.ts: new FileKVStore',
    'lib/sites/instance.svelte.ts: new AppState',
    'lib/sites/instance.svelte.ts: new FileKVStore',
    'lib/sync/model.svelte.ts: new SiteSyncModel',
    'lib/sync/screens/progress.svelte.ts: new SyncProgress',
    'lib/sync/screens/sync-actions.ts: new SyncActions',
  ],
  commands: [],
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
    'lib/sync/screens/Panel.svelte': "<script lang=\"ts\">\n  import { read } from '../model.svelte';\n  let shown = $state(read());\n</script>\n",
    'lib/app/page.svelte.ts': "import { Model } from '$lib/sync/model.svelte';\nexport const model = new Model();\n",
  };

  it('passes a tree that keeps to the rules', () => {
    const clean = { ...base, 'lib/sync/model.svelte.ts': "import { invoke } from '$lib/native/bridge';\nexport const read = () => 1;\n" };
    expect(structureOf(plant(clean), new Set(['git_log']), {})).toEqual({
      againstOrder: [],
      mutualPairs: [],
      modelsOnScreens: [],
      instances: [],
      commands: [],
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
      settings: ['lib/sync/model.svelte.ts: __QUENFOLD_SETTINGS__'],
    });
  });
});
