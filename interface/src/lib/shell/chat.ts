// The chat with the maker, offered from the account footer and the palette.
import { errorText, invoke } from '$lib/native/bridge';
import { notices } from './notices';

const maker = (__QUENFOLD_SETTINGS__.maker ?? {}) as { dashboard?: unknown };

/** The chat page lives on the dashboard's host: without one there is no chat to offer. */
export const chatOffered = typeof maker.dashboard === 'string' && maker.dashboard !== '';

export async function openChat(): Promise<void> {
  try {
    await invoke<null>('open_chat', {});
  } catch (error) {
    notices.error("Couldn't open the chat", { description: errorText(error) });
  }
}
