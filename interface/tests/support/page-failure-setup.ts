// Loaded in the page files: a failed test prints what its app pages showed,
// since a wait that ran out says only what it waited for.
import { beforeEach } from 'vitest';
import { openPagesText } from './app-page';

beforeEach(({ onTestFailed }) => {
  onTestFailed(async () => {
    const text = await openPagesText();
    if (text) console.error(`The open app pages showed:\n${text}`);
  });
});
