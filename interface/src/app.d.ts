declare global {
  const __QUENFOLD_SETTINGS__: Record<string, unknown>;
  namespace App {}
}
export {};
