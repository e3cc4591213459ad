// The rules a tool can state: the recommended sets for TypeScript and Svelte,
// no import cycles, no unused variables or exports, and no relative import
// that leaves its area (such an import names the area through $lib/). The
// rules no tool states (the order of the areas, where objects, commands and
// settings live) stay in tests/structure.test.ts.
import js from '@eslint/js';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import importX from 'eslint-plugin-import-x';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

/** A file `depth` folders below its area's root may climb `depth` folders, not out of the area. */
const leavingArea = (depth) => ({
  regex: `^(\\.\\./){${depth + 1}}`,
  message: 'An import that leaves its area names it through $lib/ (or $support/ for test support).',
});

const DEPTHS = [0, 1, 2, 3];

// The import rules read a component's imports through its scripts alone, in
// place, so that a component counts as an importer.
const SCRIPT = /(<script(?:"[^"]*"|'[^']*'|[^>"'])*>)([\s\S]*?)<\/script>/g;
const componentScripts = {
  parseForESLint(code, options) {
    let scripts = code.replace(/[^\n]/g, ' ');
    for (const m of code.matchAll(SCRIPT)) {
      const start = m.index + m[1].length;
      scripts = scripts.slice(0, start) + m[2] + scripts.slice(start + m[2].length);
    }
    return ts.parser.parseForESLint(scripts, options);
  },
};

export default ts.config(
  { ignores: ['.svelte-kit/', 'build/', 'node_modules/'] },
  js.configs.recommended,
  ...ts.configs.recommended,
  ...svelte.configs.recommended,
  {
    languageOptions: {
      globals: { ...globals.browser, ...globals.node, __QUENFOLD_SETTINGS__: 'readonly', __QUENFOLD_TEST_HOOKS__: 'readonly' },
      parserOptions: { parser: ts.parser, extraFileExtensions: ['.svelte'], svelteConfig },
    },
    plugins: { 'import-x': importX },
    settings: {
      'import-x/resolver-next': [createTypeScriptImportResolver({ project: './tsconfig.json' })],
      'import-x/extensions': ['.ts', '.js', '.svelte'],
      'import-x/parsers-next': [
        { parser: componentScripts, extensions: ['.svelte'] },
        { parser: ts.parser, extensions: ['.ts', '.js'] },
      ],
    },
    rules: {
      'import-x/no-cycle': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
      // The terminal and output cleaners match control characters on purpose.
      'no-control-regex': 'off',
      // The models keep plain collections and dates as their own bookkeeping, or
      // replace them whole in $state: Svelte's reactive copies would change
      // what re-renders.
      'svelte/prefer-svelte-reactivity': 'off',
      // The page is served at the root of its own scheme with no base path:
      // resolve() would return every address unchanged.
      'svelte/no-navigation-without-resolve': 'off',
    },
  },
  // A variable a closure reads before its one assignment cannot be const.
  { files: ['**/*.ts'], rules: { 'prefer-const': ['error', { ignoreReadBeforeAssign: true }] } },
  // In components, Svelte's own form of the rule: it leaves the let of $props() alone.
  { files: ['**/*.svelte'], rules: { 'svelte/prefer-const': 'error' } },
  // Tests read the fakes' answers, plain JavaScript objects with no types.
  { files: ['**/*.test.ts', 'tests/**'], rules: { '@typescript-eslint/no-explicit-any': 'off' } },
  // A screen loaded on first show takes a component of any props, as Svelte's own types do.
  { files: ['src/lib/shell/Lazy.svelte'], rules: { '@typescript-eslint/no-explicit-any': 'off' } },
  // Every export of src/ and the test support has an importer (a benchmark
  // counts as one); the routes and the test setups are entry points. The rule
  // runs on scripts, not on components: on a component it would read the
  // markup's tree, find no imports in it and forget the ones its scripts make.
  {
    files: ['src/**/*.{ts,js}', 'tests/support/**/*.ts'],
    ignores: ['**/*.test.ts'],
    rules: {
      'import-x/no-unused-modules': [
        'error',
        {
          unusedExports: true,
          src: ['src', 'tests', 'vite.config.ts', 'svelte.config.js', '../bench/sync'],
          ignoreExports: ['src/routes/**', '**/*.test.ts', '**/*.d.ts', 'tests/support/*-setup.ts'],
        },
      ],
    },
  },
  ...DEPTHS.map((depth) => ({
    files: [`src/lib/*/${'*/'.repeat(depth)}*.{ts,svelte}`, `src/routes/${'*/'.repeat(depth)}*.{ts,svelte}`],
    rules: { 'no-restricted-imports': ['error', { patterns: [leavingArea(depth)] }] },
  })),
  { files: ['src/*.ts', 'src/lib/*.ts'], rules: { 'no-restricted-imports': ['error', { patterns: [leavingArea(0)] }] } },
);
