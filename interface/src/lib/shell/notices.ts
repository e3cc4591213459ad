// The one service of transient notices, shown by the host at the bottom right.
import { toast } from 'svelte-sonner';

export const NOTICE_DURATION_MS = 4000;

type NoticeKind = 'plain' | 'success' | 'info' | 'warning' | 'error';

export interface NoticeOptions {
  description?: string;
  /** Milliseconds; 4,000 unless given. */
  duration?: number;
  action?: { label: string; onClick: () => void };
  /** False: stays until the app dismisses it (with a duration of Infinity). */
  dismissible?: boolean;
}

function show(kind: NoticeKind, title: string, options: NoticeOptions = {}): string | number {
  const { description, duration = NOTICE_DURATION_MS, action, dismissible } = options;
  const shown = {
    description,
    duration,
    dismissible,
    action: action && { label: action.label, onClick: () => action.onClick() },
  };
  return kind === 'plain' ? toast(title, shown) : toast[kind](title, shown);
}

type Show = (title: string, options?: NoticeOptions) => string | number;

export const notices: Show & Record<Exclude<NoticeKind, 'plain'>, Show> & { dismiss(id?: string | number): void } = Object.assign(
  (title: string, options?: NoticeOptions) => show('plain', title, options),
  {
    success: (title: string, options?: NoticeOptions) => show('success', title, options),
    info: (title: string, options?: NoticeOptions) => show('info', title, options),
    warning: (title: string, options?: NoticeOptions) => show('warning', title, options),
    error: (title: string, options?: NoticeOptions) => show('error', title, options),
    dismiss: (id?: string | number) => void toast.dismiss(id),
  },
);
