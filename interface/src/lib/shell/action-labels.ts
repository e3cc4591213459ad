// The buttons several features show for the same act, named once.

export const SYNC_NOW = 'Sync now';
export const MOVE_TO_TRASH = 'Move to Trash';
export const HIDE_TERMINAL = 'Hide the terminal';
