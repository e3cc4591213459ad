// Protection of the tokens kept on disk, for the current user. Protected
// values start with a fixed marker, so a plain value written earlier is
// still read as it is.
import { invoke } from './bridge';

/** The base64 text every protected value begins with. */
const PROTECTED_PREFIX = 'UUZTRUFM';

export const isProtected = (value: string) => value.startsWith(PROTECTED_PREFIX);

export const protect = (text: string) => invoke<string>('plugin:secrets|protect', { text });

/** Fails for a protected value that does not open: never handed on as a token. */
const unprotect = (data: string) => invoke<string>('plugin:secrets|unprotect', { data });

/** A stored value as text: protected ones are opened, plain ones kept. */
export const readStored = (value: string) => (isProtected(value) ? unprotect(value) : Promise.resolve(value));
