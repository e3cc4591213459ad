// The terminal emulator's code loads with the first terminal opened, not at start-up.
export const terminalView = () => import('./TerminalView.svelte');
