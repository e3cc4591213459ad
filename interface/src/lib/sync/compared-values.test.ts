import { describe, expect, it } from 'vitest';
import { comparedFromHeld, holdCompared, keepCompared, TextDigest } from './compared-values';
import { changedFields } from './compare';

const long = (c: string) => `<p>${c.repeat(400)}</p>`;

describe('keepCompared', () => {
  it('keeps long texts but the name and slug as digests, and the rest as it is', () => {
    const kept = keepCompared({ name: long('n'), slug: 'tee', body: long('b'), short: 'x', list: [long('l')] });
    expect(kept.name).toBe(long('n'));
    expect(kept.body).toBeInstanceOf(TextDigest);
    expect(kept.short).toBe('x');
    expect(kept.list).toEqual([long('l')]);
  });

  it.each([
    ['the same text', long('a'), long('a'), []],
    ['another text of the same length', long('a'), long('b'), ['body']],
    ['a longer text', long('a'), `${long('a')} `, ['body']],
    ['no text', long('a'), '', ['body']],
    ['a value of another type', long('a'), 7, ['body']],
  ])('finds the changes against the listed values with %s', (_, before, after, changed) => {
    const listed = { slug: 'tee', body: before };
    const next = { slug: 'tee', body: after };
    expect(changedFields(listed, next)).toEqual(changed);
    expect(changedFields(keepCompared({ ...listed }), next)).toEqual(changed);
    const held = JSON.parse(JSON.stringify(holdCompared({ ...listed })));
    expect(changedFields(comparedFromHeld(held), next)).toEqual(changed);
  });

  it('holds as JSON what keepCompared leaves, each value in its place', () => {
    const values = { name: long('n'), body: long('b'), price: 7, image: { url: 'a.png' }, list: [long('l')], note: long('o') };
    const back = comparedFromHeld(JSON.parse(JSON.stringify(holdCompared(values))));
    expect(Object.keys(back)).toEqual(Object.keys(values));
    expect(back).toEqual(keepCompared({ ...values }));
    expect((back.body as TextDigest).equals(long('b'))).toBe(true);
  });
});
