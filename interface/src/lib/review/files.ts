// A site's notes on disk, through the workspace: reading them all, changing
// one without losing what the agent wrote meanwhile, the README and the Trash.
import { noteTrash } from '$lib/native/workspace';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import { NOTES_FOLDER, noteText, readReviewNote, type NoteFile, type ReviewNote } from './notes';
import { notesReadme, type NotesPlatform } from './readme';
import { sortNoteFiles } from './stage';

export const UNREADABLE_NOTE = "The note can't be read.";
/** A note with its texts is a few KiB; a file far larger is not one, and reading it would stall the review. */
export const NOTE_FILE_MAX = 1024 * 1024;

/** One note file's text as read, by its path relative to the site's folder; `tooLarge` holds the size of a file left unread. */
export interface NoteText {
  path: string;
  text: string;
  tooLarge?: number;
}

/** A file's size as the merchant reads it, in units of 1,024: "60 MB", "1.5 MB". */
export const sizeLabel = (bytes: number) => `${Number((bytes / 1024 / 1024).toFixed(1))} MB`;

export const tooLargeProblem = (size: number) => `It's too large to read (${sizeLabel(size)}).`;

/** A path relative to the site's folder, as one relative to the workspace. */
export const inSite = (siteName: string, path: string) => `${siteFolderName(siteName)}/${path}`;

/** Texts read before, by path, with the size and modification time the listing gave then. */
export type NoteTextCache = Map<string, { size: number; mtime: number; text: string }>;

/**
 * Every ".json" file of each day folder, day folders in name order; a file that can't be read is skipped,
 * and one over the size bound is listed unread. With a cache, a file whose size and modification time are
 * unchanged is not read again.
 */
export async function readNoteTexts(ws: WorkspaceFs, siteName: string, cache?: NoteTextCache): Promise<NoteText[]> {
  const notes = inSite(siteName, NOTES_FOLDER);
  const days = (await ws.folders(notes)).sort();
  const found: NoteText[] = [];
  for (const day of days) {
    const entries = (await ws.listing(`${notes}/${day}`)).filter((e) => e.name.endsWith('.json'));
    entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const { name, size, mtime } of entries) {
      const path = `${NOTES_FOLDER}/${day}/${name}`;
      if (size > NOTE_FILE_MAX) {
        cache?.delete(path);
        found.push({ path, text: '', tooLarge: size });
        continue;
      }
      const known = cache?.get(path);
      if (known && known.size === size && known.mtime === mtime) {
        found.push({ path, text: known.text });
        continue;
      }
      try {
        const text = await ws.read(inSite(siteName, path));
        found.push({ path, text });
        cache?.set(path, { size, mtime, text });
      } catch {
        // Unreadable by the file system (a folder named ".json", no permission): not a note.
        cache?.delete(path);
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
  sortNoteFiles(
    texts.map(({ path, text, tooLarge }) =>
      tooLarge === undefined ? readReviewNote(path, text) : { path, note: null, problem: tooLargeProblem(tooLarge) },
    ),
  );

/** The site's note files in list order. */
export async function readSiteNotes(ws: WorkspaceFs, siteName: string): Promise<NoteFile[]> {
  return noteFiles(await readNoteTexts(ws, siteName));
}

/**
 * Reads the file again, applies the change to what is there now (an answer
 * the agent wrote in between survives) and writes it whole. A file that no
 * longer parses fails with its problem and is never written.
 */
export async function changeNote(
  ws: WorkspaceFs,
  siteName: string,
  path: string,
  change: (note: ReviewNote) => ReviewNote,
): Promise<NoteFile> {
  const file = inSite(siteName, path);
  const current = readReviewNote(path, await ws.read(file));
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
