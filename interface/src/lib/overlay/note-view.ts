// A note as the card and the list show it, with its answer box.
import { EMPTY_REOPEN } from '$lib/review/changes';
import { DEVICES, openNoteLine, SEND_TO_CLAUDE, SEVERITIES } from '$lib/review/notes';
import { stageLabel } from '$lib/review/stage';
import type { Channel } from './channel';
import { button, h } from './dom';
import type { NoteAct, NoteSummary } from '$lib/review/overlay-protocol';
import { messageOf, type OverlayState } from './state';

const ACT_TOASTS: Record<NoteAct, string> = { reply: 'Answer sent', close: 'Closed', verify: 'Verified', reopen: 'Reopened' };

interface NoteViewNeeds {
  ask: Channel['ask'];
  toast(text: string): void;
  flushHeld(): void;
  sendNotes(ids: string[]): Promise<void>;
}

const hhmm = (iso: string) => {
  const at = new Date(iso);
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
};
const author = (by: string) => (by === 'user' ? 'You' : by === 'claude' ? 'Claude' : by);

export const inAnswerBox = (event: Event) =>
  // Nodes of a surface's document belong to another window: no instanceof across it.
  event.composedPath().some((n) => (n as Element).classList?.contains('answer'));

export function noteViews(o: OverlayState, needs: NoteViewNeeds) {
  function noteView(n: NoteSummary): HTMLElement {
    const tone = stageLabel(n.stage, 'webflow').tone;
    const tags = h(
      'div',
      { class: 'tags' },
      h('span', { class: `tag ${tone}` }, n.label),
      n.severity === 'high' && h('span', { class: 'tag' }, SEVERITIES.high),
      n.device !== 'desktop' && h('span', { class: 'tag' }, DEVICES[n.device].label),
    );
    const answered = n.answer !== '' && !n.replies.some((r) => r.by === 'claude' && r.text === n.answer);
    const view = h(
      'div',
      { class: 'note' },
      tags,
      h('div', {}, n.note),
      answered && h('div', {}, h('div', { class: 'who' }, 'Claude'), h('div', {}, n.answer)),
      ...n.replies.map((r) => h('div', {}, h('div', { class: 'who' }, author(r.by)), h('div', {}, r.text))),
      n.status === 'open' && h('div', { class: 'muted' }, openNoteLine(n.sentAt ? hhmm(n.sentAt) : null)),
      answerBox(n),
    );
    view.dataset.note = n.id;
    return view;
  }

  function answerBox(n: NoteSummary): HTMLElement {
    const text = h('textarea', { placeholder: "Answer, or say what's still wrong" });
    text.value = o.drafts.get(n.id) ?? '';
    const hintLine = h('div', { class: 'muted', hidden: true });
    const actions: HTMLButtonElement[] = [];
    const act = async (what: NoteAct) => {
      const typed = text.value.trim();
      if ((what === 'reply' || what === 'reopen') && typed === '') {
        hintLine.textContent = what === 'reply' ? 'Write an answer first.' : EMPTY_REOPEN;
        hintLine.hidden = false;
        text.focus();
        return;
      }
      for (const b of actions) b.disabled = true;
      try {
        await needs.ask({ kind: 'act', note: n.id, act: what, text: typed });
        text.value = '';
        o.drafts.delete(n.id);
        hintLine.hidden = true;
        needs.toast(ACT_TOASTS[what]);
      } catch (error) {
        hintLine.textContent = `Not saved: ${messageOf(error)}`;
        hintLine.hidden = false;
      } finally {
        for (const b of actions) b.disabled = false;
        needs.flushHeld();
      }
    };
    o.boxes.set(text, { id: n.id, act });
    actions.push(button('Reply', () => void act('reply')));
    if (n.status === 'open') {
      actions.push(
        button('Close the note', () => void act('close'), {
          title: "The note isn't needed any more: closed, Claude won't work on it",
        }),
      );
      if (!n.sentAt) actions.push(button(SEND_TO_CLAUDE, () => void needs.sendNotes([n.id])));
    } else {
      actions.push(button('Reopen', () => void act('reopen'), { title: 'Still wrong: open again, with your words as the reason' }));
      actions.push(button('Verified', () => void act('verify'), { title: "It's right now: closed" }));
    }
    return h('div', { class: 'answer' }, text, hintLine, h('div', { class: 'buttons' }, ...actions));
  }

  return noteView;
}
