declare global {
  const __QUENFOLD_SETTINGS__: Record<string, unknown>;
  const __QUENFOLD_TEST_HOOKS__: boolean;
  namespace App {}
}
export {};
