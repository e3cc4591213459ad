// Loaded in every test file: the waits of testing-library and vi.waitFor take
// the project's wait limit instead of their one second.
import { configure } from '@testing-library/svelte';
import { vi } from 'vitest';
import { WAIT_MS } from './limits';

configure({ asyncUtilTimeout: WAIT_MS });

const waitFor = vi.waitFor;
vi.waitFor = (callback, options) => waitFor(callback, typeof options === 'number' ? { timeout: options } : { timeout: WAIT_MS, ...options });
