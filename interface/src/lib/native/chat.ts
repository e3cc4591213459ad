// The core's chat window with the maker; fails with the core's text.
import { invoke } from './bridge';

export const openChat = () => invoke<null>('open_chat', {});
