// The chat with the maker, offered from the account footer and the palette.
import { settings } from '$lib/config';
import { errorText } from '$lib/native/bridge';
import { openChat as openChatWindow } from '$lib/native/chat';
import { notices } from './notices';

/** The chat page lives on the dashboard's host: without one there is no chat to offer. */
export const chatOffered = settings.maker.dashboard !== '';

export async function openChat(): Promise<void> {
  try {
    await openChatWindow();
  } catch (error) {
    notices.error("Couldn't open the chat", { description: errorText(error) });
  }
}
