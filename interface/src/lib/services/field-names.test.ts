import { describe, expect, it } from 'vitest';
import { checkCollection, imageAltSlug, type WebflowField } from './field-definitions';
import { fieldNameKey, fieldNameSnake } from './field-names';

describe('fieldNameKey', () => {
  it.each([
    ['Image URL', 'image-url'],
    ['SEO Description', 'seo-description'],
    ['Compare At Price Formatted', 'compare-at-price-formatted'],
    ['ImageAlt', 'image-alt'],
    ['images_json', 'images-json'],
    ['CompareAtPrice', 'compare-at-price'],
    ['compare at price', 'compare-at-price'],
    ['SEOTitle', 'seo-title'],
    ['Café Noir', 'cafe-noir'],
    ['Straße Æther Œuvre Łódź', 'strasse-aether-oeuvre-lodz'],
    ["Men's Size", 'mens-size'],
    ['Size2XL', 'size-2-xl'],
    ['  --  ', ''],
  ])('%j gives %j', (name, key) => expect(fieldNameKey(name)).toBe(key));

  it('joins the same words by "_" for metafield keys', () => {
    expect(fieldNameSnake('Banner ImageURL')).toBe('banner_image_url');
  });
});

const field = (displayName: string, type: string, slug = fieldNameKey(displayName)): WebflowField => ({ displayName, type, slug });
const productBase = [
  field('Name', 'PlainText', 'name'),
  field('Slug', 'PlainText', 'slug'),
  field('Description', 'RichText'),
  field('Shopify ID', 'PlainText'),
  field('Is Gift Card', 'Switch'),
  field('Vendor', 'Reference'),
  field('Price', 'Number'),
  field('Price Formatted', 'PlainText'),
  field('CompareAtPrice', 'Number'),
  field('Compare At Price Formatted', 'PlainText'),
  field('Collections', 'MultiReference'),
];

describe('checkCollection', () => {
  it.each([
    ['both image fields', [field('Image', 'Image'), field('Image URL', 'PlainText')], []],
    ['only Image URL as a link', [field('Image URL', 'Link')], []],
    ['neither image field', [], ['Add at least one of "Image" (Image) or "Image URL" (Plain text or Link). Having both is fine — both get filled.']],
    ['Image as plain text', [field('Image', 'PlainText')], ['The field "Image" must be Image, but it is Plain text.']],
    [
      'Image Alt as rich text',
      [field('Image', 'Image'), field('Image Alt', 'RichText')],
      ['The field "Image Alt" must be Plain text, but it is Rich text.'],
    ],
  ])('a product collection with %s', (_name, images, errors) => {
    expect(checkCollection([...productBase, ...images], 'product').errors).toEqual(errors);
  });

  it('names missing fields and lists extra ones', () => {
    const check = checkCollection([field('Image', 'Image'), field('Material', 'PlainText'), field('Name', 'PlainText', 'name')], 'collection');
    expect(check.errors).toEqual(['Add a field named "Description" (Rich text).', 'Add a field named "Shopify ID" (Plain text).']);
    expect(check.extra.map((f) => f.displayName)).toEqual(['Material']);
    expect(imageAltSlug([field('Image Alt', 'PlainText', 'alt-1')])).toBe('alt-1');
  });
});
