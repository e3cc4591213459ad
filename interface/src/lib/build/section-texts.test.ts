import { describe, expect, it } from 'vitest';
import type { FieldSettingsCheck } from '$lib/sync/collections';
import { collectionsView, figmaRunning, loaderText } from './section-texts';

const setting = { id: 'f1', setting: 'format', want: 'Decimal, 2 places', now: 'Integer' } as FieldSettingsCheck['product']['settings'][number];
const check = (product: number, collection: number): FieldSettingsCheck => ({
  product: { name: 'Products', settings: Array(product).fill(setting) },
  collection: { name: 'Collections', settings: Array(collection).fill(setting) },
});
const fields = { completeSettings: true, fieldSettings: check(0, 0), checkingFields: false, fieldsError: '' };

describe('the Collections card', () => {
  it.each([
    ['no collections chosen', { completeSettings: false }, 'No collections chosen yet: Setup does it first.', true],
    ['a failed check', { fieldsError: 'Webflow answered 500' }, "Couldn't read the fields back: Webflow answered 500", false],
    ['the first check running', { fieldSettings: null, checkingFields: true }, 'Reading the fields back from Webflow…', false],
    ['nothing to finish', {}, 'The fields and their settings read back right.', false],
    ['one setting', { fieldSettings: check(1, 0) }, '1 field setting still to finish in the Designer.', true],
    ["the product's and the collection's together", { fieldSettings: check(2, 1) }, '3 field settings still to finish in the Designer.', true],
  ])('%s', (_, over, text, setup) => {
    expect(collectionsView({ ...fields, ...over })).toEqual({ text, setup });
  });
});

describe('the loader card', () => {
  const done = { state: 'done', version: null, scripts: [], url: 'https://a.example/', error: '' } as const;
  it.each([
    ['no check yet', null, 'Reading the published home page…'],
    ['a failure', { ...done, state: 'failed', error: 'No answer within 30 seconds' }, "Couldn't read https://a.example/: No answer within 30 seconds"],
    ['no script', done, 'No Quenfold script on the home page.'],
  ] as const)('%s', (_, found, text) => {
    expect(loaderText(found)).toBe(text);
  });
});

it('names the design passes that run, in tab order, and nothing else', () => {
  expect(figmaRunning(['site', 'annotate', 'webflow', 'seed'])).toBe('Claude is on it, in the terminal: Figma annotations · Webflow build');
  expect(figmaRunning(['site', 'dev'])).toBeNull();
});
