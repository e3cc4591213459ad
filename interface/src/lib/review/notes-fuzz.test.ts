// A note file is the merchant's to edit: whatever it holds, reading it gives a
// note or says what is wrong with it, and never throws.
import { describe, expect, it } from 'vitest';
import { noteJson } from '$support/review/notes';
import { readReviewNote } from './notes';

const seeds = [
  JSON.stringify(noteJson()),
  JSON.stringify(noteJson({ status: 'Fixed', resolution: { at: 7, text: ['x'], cause: 'toString' } })),
  JSON.stringify(noteJson({ window: 'wide', site: [1], screenshots: { after: { path: {} } }, comments: 'none' })),
  '['.repeat(400_000) + ']'.repeat(400_000),
  '{"note":"a\\u0000b","url":"https://x/\\ud800"}',
  'null',
  '',
];

// A fixed walk, so a failure comes back on every run.
function* mutations(seed: string, count: number): Generator<string> {
  let state = 0x9e3779b9;
  const next = (n: number) => (state = (Math.imul(state, 1664525) + 1013904223) >>> 0) % Math.max(n, 1);
  const pieces = ['{', '}', '[', ']', '"', ',', ':', 'null', '1e999', '-0', '"__proto__"', '"constructor"', '\u0000', '\ud800'];
  for (let i = 0; i < count; i++) {
    const at = next(seed.length);
    const cut = next(8);
    yield seed.slice(0, at) + pieces[next(pieces.length)] + seed.slice(at + cut);
  }
}

describe('reading a note file of any content', () => {
  it('gives a note or a problem for each seed and each of its mutations', () => {
    for (const seed of seeds) {
      for (const source of [seed, ...mutations(seed.slice(0, 4096), 300)]) {
        const file = readReviewNote('notes/a.json', source);
        expect(file.note !== null || typeof file.problem === 'string').toBe(true);
      }
    }
  });
});
