// The limits of the fakes' tests: far above what a slow, busy machine needs,
// so one that is reached means something hangs. QUENFOLD_TEST_SLOWDOWN
// scales them for a machine slower still.
const given = process.env.QUENFOLD_TEST_SLOWDOWN ?? '';
const factor = given === '' ? 1 : Number(given);
if (!(factor >= 1)) throw new Error(`QUENFOLD_TEST_SLOWDOWN must be a number of at least 1, not "${given}"`);

export const limit = (ms) => ms * factor;
