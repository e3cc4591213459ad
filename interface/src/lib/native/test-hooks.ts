// Test builds only: what tests and benchmarks reach through
// window.__quenfoldTest. Callers guard each use with __QUENFOLD_TEST_HOOKS__,
// so a release build drops this module whole.

export function exposeForTests(name: string, value: unknown): void {
  const w = window as unknown as { __quenfoldTest?: Record<string, unknown> };
  w.__quenfoldTest ??= {};
  w.__quenfoldTest[name] = value;
}

export function testHook<T>(name: string): T | undefined {
  const w = window as unknown as { __quenfoldTest?: Record<string, unknown> };
  return w.__quenfoldTest?.[name] as T | undefined;
}
