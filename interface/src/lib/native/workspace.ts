// The core's workspace commands: moves to the Trash are checked on the
// core's side against the workspace's layout, so the page can't widen them.
import { invoke } from './bridge';

/** Moves a review note and its screenshots to the Trash; `path` is absolute. */
export const noteTrash = (path: string) => invoke<null>('note_trash', { path });

/** Moves a custom script's folder to the Trash; `path` is absolute and holds "quenfold.json". */
export const scriptTrash = (path: string) => invoke<null>('script_trash', { path });

/** Renames the earlier workspace folder to the current name; true when it moved. */
export const workspaceMigrate = () => invoke<boolean>('workspace_migrate', {});
