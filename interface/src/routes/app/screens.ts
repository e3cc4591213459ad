// The screens a merchant opens after start-up, each loaded when first shown.
export const screens = {
  build: () => import('$lib/build/screens/BuildSection.svelte'),
  check: () => import('$lib/build/screens/CheckSection.svelte'),
  deploy: () => import('$lib/deploy/screens/SiteDeploy.svelte'),
  iterate: () => import('$lib/review/screens/IterateSection.svelte'),
  history: () => import('$lib/reports/screens/HistoryScreen.svelte'),
  claudeCode: () => import('$lib/agent/screens/ClaudeCodePage.svelte'),
  changelog: () => import('$lib/shell/changelog/ChangelogPage.svelte'),
  conversations: () => import('$lib/agent/screens/ConversationsDialog.svelte'),
  palette: () => import('$lib/app/palette/CommandPalette.svelte'),
};
