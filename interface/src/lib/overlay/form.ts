// The new note's form, over the picked element, area or page.
import { KINDS, SEVERITIES, WHOLE_PAGE, type NoteKind, type Severity } from '$lib/review/notes';
import type { Channel } from './channel';
import { MAC, button, choice, fill, h } from './dom';
import { messageOf, type OverlayState } from './state';
import type { Surface } from './surface';

const SAVE_KEYS = MAC ? '⌘↵' : 'Ctrl+↵';

interface FormNeeds {
  ask: Channel['ask'];
  toast(text: string): void;
  stopPicking(): void;
}

export function noteForm(o: OverlayState, formSurface: Surface, needs: FormNeeds) {
  const formSub = h('p', { class: 'sub' });
  const words = h('textarea', { placeholder: "What's wrong, and what you expected instead" });
  words.required = true;
  const kindChoice = choice(KINDS, 'design');
  const severityChoice = choice(SEVERITIES, 'medium');
  const formError = h('div', { class: 'error', hidden: true });
  const saveButton = button('', () => void save(), { class: 'save' });
  fill(saveButton, 'Save note', h('kbd', {}, ` ${SAVE_KEYS}`));
  fill(
    formSurface.root,
    h('h2', {}, 'New note'),
    formSub,
    words,
    h('label', {}, 'Kind', kindChoice),
    h('label', {}, 'Severity', severityChoice),
    formError,
    h(
      'div',
      { class: 'buttons' },
      button('Cancel', () => needs.stopPicking()),
      saveButton,
    ),
  );
  o.form.append(formSurface.frame);

  function openForm(): void {
    const element = o.pickedData?.element;
    formSub.textContent =
      element?.kind === 'page'
        ? WHOLE_PAGE
        : element?.kind === 'area'
          ? `Area · ${element.rect.width} × ${element.rect.height}`
          : (element?.selector ?? '');
    words.value = '';
    kindChoice.value = 'design';
    severityChoice.value = 'medium';
    formError.hidden = true;
    o.formOpen = true;
    o.form.showPopover();
    formSurface.fit();
    words.focus({ preventScroll: true });
  }

  function closeForm(): void {
    o.formOpen = false;
    if (o.form.matches(':popover-open')) o.form.hidePopover();
  }

  async function save(): Promise<void> {
    if (!o.pickedData || !o.formOpen || o.saving) return;
    const text = words.value.trim();
    if (text === '') {
      words.focus();
      return;
    }
    o.saving = true;
    saveButton.disabled = true;
    try {
      await needs.ask({
        kind: 'save',
        ...o.pickedData,
        note: text,
        type: kindChoice.value as NoteKind,
        severity: severityChoice.value as Severity,
        capture: o.captureKey,
      });
      needs.stopPicking();
      needs.toast('Note saved in Studio');
    } catch (error) {
      formError.textContent = `Couldn't save the note: ${messageOf(error)}`;
      formError.hidden = false;
      formSurface.fit();
    } finally {
      o.saving = false;
      saveButton.disabled = false;
    }
  }

  return { openForm, closeForm, save };
}

export type NoteForm = ReturnType<typeof noteForm>;
