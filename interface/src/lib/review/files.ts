// A site's notes on disk, through the workspace: reading them all, changing
// one without losing what the agent wrote meanwhile, the README and the Trash.
import { readRefusal } from '$lib/native/fs';
import { noteTrash } from '$lib/native/workspace';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import { NOTES_FOLDER, noteText, readReviewNote, type NoteFile, type ReviewNote } from './notes';
import { notesReadme, type NotesPlatform } from './readme';
import { sortNoteFiles } from './stage';

export const UNREADABLE_NOTE = "The note can't be read.";
/** A note with its texts is a few KiB; a file far larger is not one, and reading it would stall the review. */
export const NOTE_FILE_MAX = 1024 * 1024;
export const NOT_A_FILE = "It isn't a regular file.";
export const LEADS_OUT = 'It leads out of the Quenfold Studio folder.';

/** One note file's text as read, by its path relative to the site's folder; `problem` says why a file was left unread. */
export interface NoteText {
  path: string;
  text: string;
  problem?: string;
}

/** A file's size as the merchant reads it, in units of 1,024: "60 MB", "1.5 MB". */
export const sizeLabel = (bytes: number) => `${Number((bytes / 1024 / 1024).toFixed(1))} MB`;

const tooLargeProblem = (size: number) => `It's too large to read (${sizeLabel(size)}).`;

/** Why the core left a note file unread, for the merchant. */
function unreadProblem(error: unknown): string {
  const refusal = readRefusal(error);
  if (refusal?.kind === 'too-large') return tooLargeProblem(refusal.size);
  if (refusal?.kind === 'not-a-file') return NOT_A_FILE;
  if (refusal?.kind === 'forbidden') return LEADS_OUT;
  return `It can't be read: ${String(error)}`;
}

/** A path relative to the site's folder, as one relative to the workspace. */
export const inSite = (siteName: string, path: string) => `${siteFolderName(siteName)}/${path}`;

/** Texts read before, by path, with the size and modification time the listing gave then. */
export type NoteTextCache = Map<string, { size: number; mtime: number; text: string }>;

/**
 * Every ".json" entry of each day folder, day folders in name order. The core reads each within the size bound and
 * only when it is a regular file, whatever the listing or the name claims; an entry it refuses (too large, not a
 * file, a link out of the workspace) is listed unread with the reason. With a cache, a regular file whose size and
 * modification time are unchanged is not read again; a link is always read again, its target may have changed.
 */
export async function readNoteTexts(ws: WorkspaceFs, siteName: string, cache?: NoteTextCache): Promise<NoteText[]> {
  const notes = inSite(siteName, NOTES_FOLDER);
  const days = (await ws.folders(notes)).sort();
  const found: NoteText[] = [];
  for (const day of days) {
    const entries = (await ws.listing(`${notes}/${day}`)).filter((e) => e.name.endsWith('.json'));
    entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const { name, size, mtime, isFile } of entries) {
      const path = `${NOTES_FOLDER}/${day}/${name}`;
      const known = cache?.get(path);
      if (isFile && known && known.size === size && known.mtime === mtime) {
        found.push({ path, text: known.text });
        continue;
      }
      cache?.delete(path);
      try {
        const text = await ws.read(inSite(siteName, path), NOTE_FILE_MAX);
        found.push({ path, text });
        if (isFile) cache?.set(path, { size, mtime, text });
      } catch (error) {
        found.push({ path, text: '', problem: unreadProblem(error) });
      }
    }
  }
  if (cache) {
    const kept = new Set(found.map((t) => t.path));
    for (const path of [...cache.keys()]) if (!kept.has(path)) cache.delete(path);
  }
  return found;
}

export const noteFiles = (texts: NoteText[]): NoteFile[] =>
  sortNoteFiles(texts.map(({ path, text, problem }) => (problem === undefined ? readReviewNote(path, text) : { path, note: null, problem })));

/** The site's note files in list order. */
export async function readSiteNotes(ws: WorkspaceFs, siteName: string): Promise<NoteFile[]> {
  return noteFiles(await readNoteTexts(ws, siteName));
}

/**
 * Reads the file again, applies the change to what is there now (an answer
 * the agent wrote in between survives) and writes it whole. A file that no
 * longer parses fails with its problem and is never written.
 */
export async function changeNote(ws: WorkspaceFs, siteName: string, path: string, change: (note: ReviewNote) => ReviewNote): Promise<NoteFile> {
  const file = inSite(siteName, path);
  const current = readReviewNote(path, await ws.read(file, NOTE_FILE_MAX));
  if (!current.note) throw new Error(current.problem ?? UNREADABLE_NOTE);
  const changed = change(current.note);
  if (changed === current.note) return current;
  await ws.write(file, noteText(changed));
  return { path, note: changed };
}

export function writeNotesReadme(ws: WorkspaceFs, siteName: string, platform: NotesPlatform): Promise<void> {
  return ws.write(inSite(siteName, `${NOTES_FOLDER}/README.md`), notesReadme(platform));
}

/** The note file and its screenshots go to the Trash through the core, which checks the path. */
export async function trashNote(ws: WorkspaceFs, siteName: string, path: string): Promise<void> {
  await noteTrash(await ws.absolute(inSite(siteName, path)));
}
