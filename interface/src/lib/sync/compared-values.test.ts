import { describe, expect, it } from 'vitest';
import { comparedFromHeld, comparedFromText, holdCompared, keepCompared, TextDigest } from './compared-values';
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

describe('comparedFromText', () => {
  // Digests by their length and hash: equality alone does not look into them.
  const open = (values: Record<string, unknown>) =>
    Object.entries(values).map(([key, value]) => [key, value instanceof TextDigest ? value.held : value]);
  const escapes = '"\\/\b\f\n\r\t\u0001 é ü 🌳 \ud800 </p>';

  it.each([
    ['plain long and short texts', { name: long('n'), slug: long('s'), body: long('b'), short: 'x' }],
    ['texts with every escape JSON has', { body: escapes.repeat(30), short: escapes, edge: `${'x'.repeat(255)}"` }],
    ['a text whose JSON is long but the text is not', { body: '"'.repeat(200), also: '\n'.repeat(130) }],
    [
      'values of every other kind',
      { n: -1.5e-7, yes: true, no: false, none: null, list: [long('l'), { a: '}' }, []], image: { url: 'a,b}.png', alt: '"]' } },
    ],
    ['no values', {}],
    ['a key that is no name of an object', JSON.parse('{"__proto__": "' + 'p'.repeat(300) + '", "constructor": 1}')],
  ])('reads off an item text what keepCompared leaves of its values: %s', (_, fieldData) => {
    const text = JSON.stringify({ id: 'a"b', locale: 'en', fieldData, lastUpdated: '2026-01-01T00:00:00.000Z', isDraft: true });
    const got = comparedFromText(text);
    expect(open(got)).toEqual(open(keepCompared(JSON.parse(text).fieldData)));
    expect(Object.getPrototypeOf(got)).toBe(Object.prototype);
    for (const [key, value] of Object.entries(got)) if (value instanceof TextDigest) expect(value.equals(fieldData[key])).toBe(true);
  });
});
