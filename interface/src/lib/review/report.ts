// The review report: every readable note of a site, grouped by where it
// stands, with its screenshots embedded, in one HTML file to send or print.
import { toBase64 } from '$lib/native/fs';
import { dateLabel } from '$lib/reports/labels';
import { IMAGE_FILE_MAX, type WorkspaceFs } from '$lib/stores/workspace';
import { inSite, readSiteNotes } from './files';
import { CAUSES, KINDS, isScreenshotName, type NoteFile, type ReviewNote } from './notes';
import { aboutLine, deviceLabel, isVerified, localDay, noteStage, pagePath, percent, type Reach, type Stage } from './stage';

interface ReportSite {
  id: string;
  name: string;
}

/** The loaded site's publish time and reach; another site's are null and "webflow". */
export interface ReportReach {
  lastPublished: string | null;
  reach: Reach;
}

interface Group {
  title: string;
  summary: string;
  takes(stage: Stage, note: ReviewNote): boolean;
}

const GROUPS: Group[] = [
  { title: 'Fixed and verified', summary: 'fixed and verified', takes: (s, n) => s === 'closed' && isVerified(n) },
  { title: 'Fixed, to check', summary: 'fixed, to check', takes: (s) => s === 'published' || s === 'unpublished' },
  { title: 'Open', summary: 'open', takes: (s) => s === 'open' },
  { title: 'In the Shopify admin', summary: 'in the Shopify admin', takes: (s) => s === 'store' },
  { title: 'For Quenfold', summary: 'for Quenfold', takes: (s) => s === 'quenfold' },
  { title: 'Left as it is', summary: 'left as it is', takes: (s) => s === 'declined' || s === 'closed' },
];

const TAG_TONES: Partial<Record<Stage, string>> = {
  closed: 'green',
  published: 'green',
  open: 'orange',
  store: 'orange',
  quenfold: 'red',
};

/** A note with its pictures as data addresses, when they could be read. */
interface ReportNote {
  note: ReviewNote;
  before: string | null;
  after: string | null;
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Every text from a note or a site goes through here. */
const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => ESCAPES[c]);

const STYLE = `
body { margin: 0; color: #171717; background: #fff; font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; }
main { max-width: 880px; margin: 0 auto; padding: 40px 24px; }
.label { display: flex; align-items: center; gap: 8px; font-size: 13px; color: #525252; }
.square { width: 10px; height: 10px; background: #ff6d2f; display: inline-block; }
h1 { font-size: 28px; margin: 8px 0 16px; }
h2 { font-size: 18px; margin: 32px 0 12px; break-after: avoid; page-break-after: avoid; }
hr { border: 0; border-top: 1px solid #e5e5e5; margin: 16px 0; }
.summary { margin: 0; padding-left: 20px; }
article { border: 1px solid #e5e5e5; padding: 16px; margin: 0 0 16px; break-inside: avoid; page-break-inside: avoid; }
article header { display: flex; flex-wrap: wrap; align-items: center; gap: 8px; font-size: 13px; color: #525252; }
.tag { padding: 1px 8px; border: 1px solid #d4d4d4; color: #171717; }
.tag.green { border-color: #16a34a; color: #15803d; }
.tag.orange { border-color: #ff6d2f; color: #c2410c; }
.tag.red { border-color: #dc2626; color: #b91c1c; }
.words { white-space: pre-wrap; margin: 12px 0 4px; }
.about { font: 12px/1.4 ui-monospace, Menlo, Consolas, monospace; color: #525252; margin: 0 0 12px; word-break: break-all; }
.pictures { display: flex; flex-wrap: wrap; gap: 16px; }
figure { margin: 0; }
figure img { display: block; max-width: 400px; max-height: 240px; border: 1px solid #e5e5e5; }
figcaption { font-size: 12px; color: #525252; margin-top: 4px; }
.who { font-size: 12px; font-weight: 600; color: #525252; margin: 12px 0 0; }
.answer p, .thread p { white-space: pre-wrap; margin: 0; }
.thread { padding-left: 20px; }
footer { margin-top: 40px; font-size: 12px; color: #737373; }
@media print { main { padding: 0; } }
`;

function picture(src: string | null, caption: string): string {
  return src ? `<figure><img src="${src}" alt="${caption}"><figcaption>${caption}</figcaption></figure>` : '';
}

function article({ note, before, after }: ReportNote, { lastPublished, reach }: ReportReach): string {
  const stage = noteStage(note, lastPublished, reach);
  const tone = TAG_TONES[stage] ?? 'plain';
  const meta = [pagePath(note.url), deviceLabel(note), dateLabel(note.createdAt)].filter((part) => part !== '');
  const parts = [
    `<header><span class="tag ${tone}" data-stage="${stage}">${KINDS[note.type]}</span><span>${escapeHtml(meta.join(' · '))}</span></header>`,
    `<p class="words">${escapeHtml(note.note)}</p>`,
    `<p class="about">${escapeHtml(aboutLine(note))}</p>`,
  ];
  if (before || after) {
    parts.push(`<div class="pictures">${picture(before, 'As it was')}${picture(after, 'After the fix')}</div>`);
  }
  const resolution = note.resolution;
  const answer = resolution?.text.trim() ?? '';
  if (answer !== '' && !note.replies.some((r) => r.text.trim() === answer)) {
    parts.push(`<div class="answer"><p class="who">Claude</p><p>${escapeHtml(resolution!.text)}</p></div>`);
  }
  if (resolution?.cause && resolution.cause !== 'site' && resolution.cause !== 'store') {
    const sure = resolution.confidence === undefined ? '' : `, ${percent(resolution.confidence)}% sure`;
    parts.push(`<p class="cause">Cause found in ${CAUSES[resolution.cause].long}${sure}.</p>`);
  }
  const thread = note.replies.filter((r) => r.text !== '' && !(r.by === 'user' && r.status === 'closed'));
  if (thread.length) {
    const items = thread.map((r) => `<li><p class="who">${r.by === 'user' ? 'Note' : 'Claude'}</p><p>${escapeHtml(r.text)}</p></li>`);
    parts.push(`<ol class="thread">${items.join('')}</ol>`);
  }
  return `<article>${parts.join('\n')}</article>`;
}

/** The whole document; `notes` in list order. */
function reviewReportHtml(site: ReportSite, notes: ReportNote[], reach: ReportReach, now: Date): string {
  const date = dateLabel(now);
  const grouped = GROUPS.map((group) => ({
    group,
    notes: notes.filter((n) => GROUPS.find((g) => g.takes(noteStage(n.note, reach.lastPublished, reach.reach), n.note)) === group),
  })).filter((g) => g.notes.length > 0);
  const summary = grouped.length
    ? grouped.map((g) => `<li><strong>${g.notes.length}</strong> ${g.group.summary}</li>`).join('')
    : '<li>No notes yet.</li>';
  const body = grouped.map((g) => `<h2>${g.group.title}</h2>\n${g.notes.map((n) => article(n, reach)).join('\n')}`);
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(site.name)} · Review · ${date}</title>
<style>${STYLE}</style>
</head>
<body>
<main>
<div class="label"><span class="square"></span>Review · ${date}</div>
<h1>${escapeHtml(site.name)}</h1>
<hr>
<ul class="summary">${summary}</ul>
<hr>
${body.join('\n')}
<footer>Made with Quenfold Studio.</footer>
</main>
</body>
</html>
`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "reports/review-<YYYY-MM-DD>-<HHMM>.html" in local time: a second export in the same minute replaces the first. */
const reportPath = (now: Date) => `reports/review-${localDay(now)}-${two(now.getHours())}${two(now.getMinutes())}.html`;

/** A PNG beside the note as a data address; null when its name breaks the rule or it can't be read. */
async function pictureOf(ws: WorkspaceFs, siteName: string, notePath: string, name: string | null | undefined) {
  if (!isScreenshotName(name)) return null;
  const folder = notePath.slice(0, notePath.lastIndexOf('/'));
  try {
    return `data:image/png;base64,${toBase64(await ws.readBytes(inSite(siteName, `${folder}/${name}`), IMAGE_FILE_MAX))}`;
  } catch {
    return null;
  }
}

/**
 * Writes the report into the site's "reports" folder and gives its absolute
 * path. `files` is the loaded site's list; without it the notes are read from the folder.
 */
export async function exportReviewReport(
  ws: WorkspaceFs,
  site: ReportSite,
  reach: ReportReach,
  files?: NoteFile[],
  now = new Date(),
): Promise<string> {
  const readable = (files ?? (await readSiteNotes(ws, site.name))).filter((f): f is NoteFile & { note: ReviewNote } => f.note !== null);
  const notes: ReportNote[] = [];
  for (const { path, note } of readable) {
    const shots = note.screenshots;
    notes.push({
      note,
      before: await pictureOf(ws, site.name, path, shots.element ?? shots.window),
      after: await pictureOf(ws, site.name, path, shots.after),
    });
  }
  const path = inSite(site.name, reportPath(now));
  await ws.write(path, reviewReportHtml(site, notes, reach, now));
  return ws.absolute(path);
}
