// The window plug-in: the calling page's own window.
import { invoke } from './bridge';

const call = <T>(command: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:window|${command}`, args);

/** Closing the main window ends the application. */
export const close = () => call<null>('close');
export const hide = () => call<null>('hide');
export const show = () => call<null>('show');
export const setFocus = () => call<null>('set_focus');
/** Moves the window with the pointer, from a press on a drag region. */
export const startDragging = () => call<null>('start_dragging');
export const isVisible = () => call<boolean>('is_visible');
export const isFocused = () => call<boolean>('is_focused');
export const isMaximized = () => call<boolean>('is_maximized');
export const isMinimized = () => call<boolean>('is_minimized');
export const title = () => call<string>('title');
export const setTitle = (value: string) => call<null>('set_title', { value });
export const scaleFactor = () => call<number>('scale_factor');
