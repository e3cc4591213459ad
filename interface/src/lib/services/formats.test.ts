import { crc32, inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { thumbHashToDataURL, thumbHashToRGBA } from 'thumbhash';
import { loadFake } from '$support/test-support';
import { cleanSlug, formatMoneyText, groupDigits, richTextToHtml, thumbhashToDataUrl } from './formats';

describe('formatMoneyText', () => {
  it.each([
    [12, '{{ amount_no_decimals }} kr', '12 kr'],
    [1234.5, '€{{amount_with_comma_separator}}', '€1.234,50'],
    [1234567.891, '{{amount}}', '1,234,567.89'],
    [1234567.891, '{{amount_with_comma_separator}}', '1.234.567,89'],
    [1234567.891, '{{amount_no_decimals_with_space_separator}}', '1 234 568'],
    [1234567.891, '{{amount_with_apostrophe_separator}}', "1'234'567.89"],
    [-1234.5, '{{amount}}', '-1,234.50'],
    [5, 'Price on request', 'Price on request'],
    [5, '{{amount}} or {{amount}}', '5.00 or {{amount}}'],
    [5, '{{unknown_style}} USD', '5.00 USD'],
    ['12.50 EUR', undefined, '$12.50'],
    ['not a number', undefined, '$0.00'],
    [Number.NaN, '', '$0.00'],
    [3, '', '$3.00'],
  ])('%j in %j gives %j', (amount, format, expected) => {
    expect(formatMoneyText(amount, format)).toBe(expected);
  });

  it('writes what is not finite as 0', () => {
    expect(groupDigits(Number.POSITIVE_INFINITY)).toBe('0');
  });
});

describe('cleanSlug', () => {
  it.each([
    ['Summer Sale!--', 'SummerSale-'],
    ['tee-', 'tee'],
    ['café-noir', 'caf-noir'],
    ['Plain-Slug-1', 'Plain-Slug-1'],
    ['', ''],
  ])('%j gives %j', (text, slug) => expect(cleanSlug(text)).toBe(slug));
});

const text = (value: string, marks: object = {}) => ({ type: 'text', value, ...marks });
const root = (...children: object[]) => ({ type: 'root', children });

describe('richTextToHtml', () => {
  it.each([
    ['a paragraph', root({ type: 'paragraph', children: [text('Hi')] }), undefined, '<p>Hi</p>'],
    [
      'bold and italic',
      root({ type: 'paragraph', children: [text('x', { bold: true, italic: true })] }),
      undefined,
      '<p><strong><em>x</em></strong></p>',
    ],
    ['bold, italic', [text('b', { bold: true }), text('i', { italic: true })], undefined, '<strong>b</strong><em>i</em>'],
    ['a heading', root({ type: 'heading', level: 3, children: [text('T')] }), undefined, '<h3>T</h3>'],
    ['a heading level out of range', root({ type: 'heading', level: '9 onclick=x', children: [] }), undefined, '<h1></h1>'],
    [
      'lists',
      root(
        { type: 'list', listType: 'ordered', children: [{ type: 'list-item', children: [text('1')] }] },
        { type: 'list', listType: 'unordered', children: [] },
      ),
      undefined,
      '<ol><li>1</li></ol><ul></ul>',
    ],
    [
      'a link',
      root({ type: 'link', url: 'https://x.test/?a=1&b="2"', title: '', target: '_blank', children: [text('go')] }),
      undefined,
      '<a href="https://x.test/?a=1&amp;b=&quot;2&quot;" target="_blank">go</a>',
    ],
    ['escaped text', [text('a < b & c > "d"')], undefined, 'a &lt; b &amp; c &gt; "d"'],
    ['unknown nodes', [{ type: 'image' }, text('x')], undefined, 'x'],
    ['line breaks', [text('a\nb')], { newLineToBreak: true }, 'a<br>b'],
    [
      'classes',
      root({ type: 'paragraph', children: [text('x', { bold: true })] }),
      { classes: { p: 'lead', strong: 'b' } },
      '<p class="lead"><strong class="b">x</strong></p>',
    ],
    ['scoped', root({ type: 'paragraph', children: [text('x')] }), true, '\n      <div class="rte">\n        <p>x</p>\n      </div>\n      '],
    [
      'scoped by a class',
      root({ type: 'paragraph', children: [text('x')] }),
      'body',
      '\n      <div class="body">\n        <p>x</p>\n      </div>\n      ',
    ],
  ])('%s', (_name, tree, options, html) => {
    expect(richTextToHtml(tree, options as never)).toBe(html);
    expect(richTextToHtml(JSON.stringify(tree), options as never)).toBe(html);
  });

  it.each([
    ['a root without children', { type: 'root', children: [] }],
    ['a single node', { type: 'paragraph', children: [] }],
    ['text that is not JSON', '<p>x</p>'],
  ])('fails on %s', (_name, tree) => {
    expect(() => richTextToHtml(tree)).toThrow();
  });
});

// The PNG's parts, checked independently of the encoder.
function readPng(dataUrl: string) {
  const prefix = 'data:image/png;base64,';
  expect(dataUrl.startsWith(prefix)).toBe(true);
  const png = Buffer.from(dataUrl.slice(prefix.length), 'base64');
  expect([...png.subarray(0, 8)]).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
  const chunks: { type: string; data: Buffer }[] = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString('latin1');
    const data = png.subarray(at + 8, at + 8 + length);
    expect(png.readUInt32BE(at + 8 + length), `CRC of ${type}`).toBe(crc32(png.subarray(at + 4, at + 8 + length)));
    chunks.push({ type, data });
    at += 12 + length;
  }
  expect(chunks.map((c) => c.type)).toEqual(['IHDR', 'IDAT', 'IEND']);
  const ihdr = chunks[0].data;
  return { png, w: ihdr.readUInt32BE(0), h: ihdr.readUInt32BE(4), header: [...ihdr.subarray(8)], idat: chunks[1].data };
}

describe('thumbhashToDataUrl', async () => {
  const { Catalog } = await loadFake('shopify/catalog.js');
  const catalog = new Catalog({ languages: ['EN'] });
  catalog.generate({ seed: 11, products: 6, collections: 0, vendors: 1 });
  const hashes: string[] = [...catalog.products.values()].flatMap((p: { images: { thumbhash: string }[] }) => p.images.map((i) => i.thumbhash));

  it.each(hashes.slice(0, 6))('encodes %s as the reference codec does', (base64) => {
    const hash = Uint8Array.from(Buffer.from(base64, 'base64'));
    const url = thumbhashToDataUrl(hash);
    expect(url).toBe(thumbHashToDataURL(hash));
    const { w, h, header, idat } = readPng(url);
    const image = thumbHashToRGBA(hash);
    expect([w, h]).toEqual([image.w, image.h]);
    expect(Math.max(w, h)).toBe(32);
    expect(header).toEqual([8, 6, 0, 0, 0]);
    expect([...idat.subarray(0, 2)]).toEqual([0x78, 0x01]);
    const raw = inflateSync(idat);
    const rows = Array.from({ length: h }, (_, y) => raw.subarray(y * (w * 4 + 1), (y + 1) * (w * 4 + 1)));
    expect(rows.every((row) => row[0] === 0)).toBe(true);
    expect(Buffer.concat(rows.map((row) => row.subarray(1)))).toEqual(Buffer.from(image.rgba));
  });
});
