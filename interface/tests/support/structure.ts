// Reads the interface's own structure from its sources with the TypeScript
// parser: every import between the areas of src/, the module-level objects and
// the string literals, so the structure test can hold them to the stated order.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import ts from 'typescript';

/**
 * The areas bottom to top: an area imports only areas below it. Features sit
 * by what they use: the terminals and the account first, then the site list,
 * which shows each site's last run, then the sync that writes into it, the
 * automatic sync over the sync, the agent that repairs what a sync found, the
 * builder on the agent, the deploy of what was built, the review of the built
 * site, and the overlay the review injects. `app` builds and wires them all.
 */
const ORDER = [
  'native',
  'config',
  'stores',
  'services',
  'shell',
  'auth',
  'terminals',
  'reports',
  'sites',
  'sync',
  'autosync',
  'agent',
  'build',
  'deploy',
  'review',
  'overlay',
  'app',
  'routes',
] as const;

/** The areas whose models must not reach a screen. */
const FEATURES: readonly string[] = ORDER.slice(ORDER.indexOf('auth'), ORDER.indexOf('app'));

interface Import {
  file: string;
  from: string;
  to: string;
  /** The import as written. */
  spec: string;
  /** The imported file, relative to src/. */
  target: string;
}

interface SourceFile {
  /** Relative to src/. */
  path: string;
  area: string;
  source: ts.SourceFile;
  /** A .svelte file's instance script: made once per component, not per page. */
  component: boolean;
  /** What a .ts file's expressions are, from one program over all of them; none for a component's scripts. */
  checker?: ts.TypeChecker;
}

const SCRIPT = /<script(\s[^>]*)?>([\s\S]*?)<\/script>/g;

/** The area of a file relative to src/: its folder under lib/, lib/config.ts, or routes. */
function areaOf(path: string): string {
  const parts = path.split('/');
  if (parts[0] === 'lib' && parts[1] === 'config.ts') return 'config';
  if (parts[0] === 'lib' && parts.length > 2) return parts[1];
  if (parts[0] === 'lib') return 'lib';
  return 'routes';
}

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return listFiles(path);
    return /\.(ts|svelte)$/.test(name) && !name.endsWith('.test.ts') && !name.endsWith('.d.ts') ? [path] : [];
  });
}

/** One program over the .ts files of `src`, its aliases as the bundler has them. */
function programOf(src: string, files: string[]): ts.Program {
  return ts.createProgram(files, {
    noEmit: true,
    strict: true,
    skipLibCheck: true,
    types: [],
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    paths: { '$lib/*': [join(src, 'lib/*')] },
  });
}

/** Every source file under `src`, tests left out; a .svelte file as one source per script. */
function readSources(src: string): SourceFile[] {
  const files = listFiles(src);
  const program = programOf(
    src,
    files.filter((file) => file.endsWith('.ts')),
  );
  const checker = program.getTypeChecker();
  return files.flatMap((file) => {
    const path = relative(src, file);
    const text = readFileSync(file, 'utf8');
    const make = (code: string, component: boolean): SourceFile => ({
      path,
      area: areaOf(path),
      source: ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS),
      component,
    });
    const script = program.getSourceFile(file);
    if (script) return [{ path, area: areaOf(path), source: script, component: false, checker }];
    if (!file.endsWith('.svelte')) return [make(text, false)];
    return [...text.matchAll(SCRIPT)].map((m) => make(m[2], !/\bmodule\b/.test(m[1] ?? '')));
  });
}

function walk(node: ts.Node, visit: (node: ts.Node) => void): void {
  visit(node);
  ts.forEachChild(node, (child) => walk(child, visit));
}

/** The file an import names: as written, or with the extension the bundler adds. */
function fileOf(src: string, target: string): string {
  const found = [target, `${target}.ts`, join(target, 'index.ts')].find((path) => {
    const full = join(src, path);
    return existsSync(full) && statSync(full).isFile();
  });
  return found ?? `${target}.ts`;
}

/** What a node imports, as written: a static import or re-export, a dynamic `import()` or a type's `import('…')`. */
function specOf(node: ts.Node): string | undefined {
  if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
    return node.moduleSpecifier.text;
  }
  if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
    const [arg] = node.arguments;
    return arg && ts.isStringLiteral(arg) ? arg.text : undefined;
  }
  if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
    return node.argument.literal.text;
  }
  return undefined;
}

/** Every module a file imports, as written. */
function specsOf(file: SourceFile): string[] {
  const found: string[] = [];
  walk(file.source, (node) => {
    const spec = specOf(node);
    if (spec !== undefined) found.push(spec);
  });
  return found;
}

/** The imports (static, re-exports, dynamic and in types) that name a file of src/. */
function importsOf(src: string, file: SourceFile): Import[] {
  return specsOf(file).flatMap((spec) => {
    let target: string;
    if (spec.startsWith('$lib/')) target = join('lib', spec.slice(5));
    else if (spec.startsWith('.')) target = relative(src, resolve(src, dirname(file.path), spec));
    else return [];
    target = fileOf(src, target);
    return [{ file: file.path, from: file.area, to: areaOf(target), spec, target }];
  });
}

/**
 * The modules the build makes (`virtual:`, such as the overlay's bundled
 * script) are parts of the page handed to what needs them, so only the floors
 * that compose the page import them.
 */
const COMPOSERS = ['app', 'routes'];

const rank = (area: string) => ORDER.indexOf(area as (typeof ORDER)[number]);

/** An import that runs against the order, or that names an area the order does not know. */
function againstOrder(imp: Import): boolean {
  if (imp.from === imp.to) return false;
  const from = rank(imp.from);
  const to = rank(imp.to);
  return from < 0 || to < 0 || to > from;
}

/** The pairs of areas that import each other, as "a<->b". */
function mutualPairs(imports: Import[]): string[] {
  const edges = new Set(imports.filter((i) => i.from !== i.to).map((i) => `${i.from}>${i.to}`));
  return [...edges]
    .map((e) => e.split('>'))
    .filter(([a, b]) => a < b && edges.has(`${b}>${a}`))
    .map(([a, b]) => `${a}<->${b}`)
    .sort();
}

/** A screen is a component or anything under a screens/ folder. */
const isScreen = (path: string) => path.endsWith('.svelte') || path.split('/').includes('screens');

/** A feature's model importing a screen, of its own feature or another. */
function modelImportsScreen(imp: Import): boolean {
  return FEATURES.includes(imp.from) && !isScreen(imp.file) && isScreen(imp.target);
}

const BUILT_INS = new Set(['Map', 'Set', 'WeakMap', 'WeakSet', 'RegExp', 'TextEncoder', 'TextDecoder', 'Error', 'URL']);

function insideFunction(node: ts.Node): boolean {
  for (let n = node.parent; n; n = n.parent) {
    if (ts.isFunctionLike(n) || ts.isClassLike(n)) return true;
  }
  return false;
}

/**
 * The names a file declares as functions or imports from our own modules, and
 * its namespace imports of them as `name.*`: what a call can make one of our
 * objects with.
 */
function ownFunctions(file: SourceFile): Set<string> {
  const names = new Set<string>();
  for (const statement of file.source.statements) {
    if (ts.isFunctionDeclaration(statement) && statement.name) names.add(statement.name.text);
    if (ts.isVariableStatement(statement)) {
      for (const d of statement.declarationList.declarations) {
        if (ts.isIdentifier(d.name) && d.initializer && (ts.isArrowFunction(d.initializer) || ts.isFunctionExpression(d.initializer))) {
          names.add(d.name.text);
        }
      }
    }
    const clause = ts.isImportDeclaration(statement) ? statement.importClause : undefined;
    const spec = ts.isImportDeclaration(statement) && ts.isStringLiteral(statement.moduleSpecifier) ? statement.moduleSpecifier.text : '';
    if (!clause || !(spec.startsWith('$lib/') || spec.startsWith('.'))) continue;
    if (clause.name) names.add(clause.name.text);
    const bindings = clause.namedBindings;
    if (bindings && ts.isNamespaceImport(bindings)) names.add(`${bindings.name.text}.*`);
    if (bindings && ts.isNamedImports(bindings)) for (const b of bindings.elements) names.add(b.name.text);
  }
  return names;
}

/** The function a call names, as `name` or `module.name`, when it is one of `own`. */
function ownCallee(call: ts.CallExpression, own: ReadonlySet<string>, source: ts.SourceFile): string | undefined {
  const callee = call.expression;
  if (ts.isIdentifier(callee)) return own.has(callee.text) ? callee.text : undefined;
  if (ts.isPropertyAccessExpression(callee) && ts.isIdentifier(callee.expression) && own.has(`${callee.expression.text}.*`)) {
    return callee.getText(source);
  }
  return undefined;
}

/** A value that holds state of its own: an object, not a primitive, an array or a function. */
function isObject(checker: ts.TypeChecker, node: ts.Node): boolean {
  const type = checker.getTypeAtLocation(node);
  return (type.isUnion() ? type.types : [type]).some(
    (t) => (t.flags & ts.TypeFlags.Object) !== 0 && !checker.isArrayType(t) && !checker.isTupleType(t) && t.getCallSignatures().length === 0,
  );
}

/**
 * What a module makes once for the whole page: a module-level `new` of one of
 * our classes (built-in collections and the like aside), a module-level call
 * of one of our functions that returns an object (a factory makes one as `new`
 * does) or a module-level `$state`.
 */
function pageWideInstances(file: SourceFile): string[] {
  if (file.component) return [];
  const own = ownFunctions(file);
  const found: string[] = [];
  walk(file.source, (node) => {
    if (insideFunction(node)) return;
    if (ts.isNewExpression(node)) {
      const name = node.expression.getText(file.source);
      if (!BUILT_INS.has(name)) found.push(`new ${name}`);
    } else if (ts.isCallExpression(node) && node.expression.getText(file.source) === '$state') {
      found.push('$state');
    } else if (ts.isCallExpression(node) && file.checker) {
      const name = ownCallee(node, own, file.source);
      if (name !== undefined && isObject(file.checker, node)) found.push(`${name}()`);
    }
  });
  return found;
}

/** The string literals of a file that are exactly one of `names`. */
function namedStrings(file: SourceFile, names: ReadonlySet<string>): string[] {
  const found: string[] = [];
  walk(file.source, (node) => {
    if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && names.has(node.text)) found.push(node.text);
  });
  return found;
}

/** A string made of parts: a template with substitutions, or a sum with a string in it. */
function partsOf(node: ts.Node): (string | null)[] | undefined {
  if (ts.isTemplateExpression(node)) {
    return [node.head.text, ...node.templateSpans.flatMap((span) => [null, span.literal.text])];
  }
  if (!ts.isBinaryExpression(node) || node.operatorToken.kind !== ts.SyntaxKind.PlusToken) return undefined;
  // Only the outermost sum of a chain is read.
  if (ts.isBinaryExpression(node.parent) && node.parent.operatorToken.kind === ts.SyntaxKind.PlusToken) return undefined;
  const parts: (string | null)[] = [];
  const add = (n: ts.Expression) => {
    if (ts.isBinaryExpression(n) && n.operatorToken.kind === ts.SyntaxKind.PlusToken) {
      add(n.left);
      add(n.right);
    } else if (ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n)) parts.push(n.text);
    else parts.push(null);
  };
  add(node);
  return parts.some((p) => p !== null) ? parts : undefined;
}

const COMMAND_TEXT = /^[a-z_]*$/;

/** A gap stands for whole words of a name: the fixed text beside it ends or starts at an underscore, or there is none. */
function wordGaps(parts: (string | null)[]): boolean {
  return parts.every((p, i) => {
    if (p !== null) return true;
    const before = parts.slice(0, i).join('');
    const after = parts.slice(i + 1).join('');
    return (before === '' || before.endsWith('_')) && (after === '' || after.startsWith('_'));
  });
}

/**
 * The strings built from parts that can spell one of `names`: every fixed
 * part is made of a command name's letters, together at least three of them,
 * each gap stands for whole words, and some name reads as the fixed parts with
 * words in the gaps.
 */
function builtNames(file: SourceFile, names: ReadonlySet<string>): string[] {
  const found: string[] = [];
  walk(file.source, (node) => {
    const parts = partsOf(node);
    if (!parts) return;
    const fixed = parts.filter((p): p is string => p !== null);
    if (!fixed.every((p) => COMMAND_TEXT.test(p)) || fixed.join('').length < 3 || !wordGaps(parts)) return;
    const shape = new RegExp(`^${parts.map((p) => (p === null ? '[a-z]+(?:_[a-z]+)*' : p)).join('')}$`);
    const spelt = [...names].find((name) => shape.test(name));
    if (spelt !== undefined) found.push(`${node.getText(file.source)} (${spelt})`);
  });
  return found;
}

/** Reads of the build's settings object. */
function settingsReads(file: SourceFile): number {
  let count = 0;
  walk(file.source, (node) => {
    if (ts.isIdentifier(node) && node.text === '__QUENFOLD_SETTINGS__') count++;
  });
  return count;
}

/** The command names of the core's table: the first string of each row. */
export function coreCommands(table: string): Set<string> {
  return new Set([...table.matchAll(/^\s*\{"([a-z_]+)",/gm)].map((m) => m[1]));
}

/** The settings object is read in one place. */
const SETTINGS_READER = 'lib/config.ts';

const listed = (files: SourceFile[], check: (file: SourceFile) => string[]) =>
  files.flatMap((file) => check(file).map((what) => `${file.path}: ${what}`));

/**
 * Every break of the rules in the tree under `src`, each as "file: import" or
 * "file: what"; `allowed` lists, by file, the module-level objects kept outside app/.
 */
export function structureOf(src: string, commands: ReadonlySet<string>, allowed: Record<string, string[]>) {
  const files = readSources(src);
  const imports = files.flatMap((file) => importsOf(src, file));
  const show = (i: Import) => `${i.file}: ${i.spec}`;
  return {
    againstOrder: imports.filter(againstOrder).map(show),
    mutualPairs: mutualPairs(imports),
    modelsOnScreens: imports.filter(modelImportsScreen).map(show),
    instances: listed(
      files.filter((f) => f.area !== 'app'),
      (f) => pageWideInstances(f).filter((what) => !allowed[f.path]?.includes(what)),
    ),
    commands: listed(
      files.filter((f) => f.area !== 'native'),
      (f) => [...namedStrings(f, commands), ...builtNames(f, commands)],
    ),
    virtualModules: listed(
      files.filter((f) => !COMPOSERS.includes(f.area)),
      (f) => specsOf(f).filter((spec) => spec.startsWith('virtual:')),
    ),
    settings: listed(
      files.filter((f) => f.path !== SETTINGS_READER),
      (f) => (settingsReads(f) > 0 ? ['__QUENFOLD_SETTINGS__'] : []),
    ),
  };
}

export type Structure = ReturnType<typeof structureOf>;
