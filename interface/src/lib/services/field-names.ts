// Field definitions meet Webflow fields and Shopify metafields by a key made
// from the display name, never by the slug Webflow gave the field.

// Letters of Latin-1 Supplement and Latin Extended-A with no decomposition.
const FOLDED: Record<string, string> = {
  Æ: 'Ae',
  æ: 'ae',
  Ð: 'D',
  ð: 'd',
  Ø: 'O',
  ø: 'o',
  Þ: 'Th',
  þ: 'th',
  ß: 'ss',
  Đ: 'D',
  đ: 'd',
  Ħ: 'H',
  ħ: 'h',
  ı: 'i',
  Ĳ: 'IJ',
  ĳ: 'ij',
  ĸ: 'k',
  Ŀ: 'L',
  ŀ: 'l',
  Ł: 'L',
  ł: 'l',
  ŉ: 'n',
  Ŋ: 'N',
  ŋ: 'n',
  Œ: 'Oe',
  œ: 'oe',
  Ŧ: 'T',
  ŧ: 't',
  ſ: 's',
};

function foldLatin(text: string): string {
  return text.replace(/[\u00c0-\u017f]/g, (c) => FOLDED[c] ?? c.normalize('NFD')).replace(/\p{M}/gu, '');
}

// A capitalised or lower-case word, an upper-case run (ending before the
// capital that starts the next word), other letters, or digits.
const WORD = /\p{Lu}+(?=\p{Lu}\p{Ll})|\p{Lu}?\p{Ll}+|\p{Lu}+|[^\P{L}\p{Lu}\p{Ll}]+|\p{N}+/gu;

function fieldNameWords(name: string): string[] {
  const text = foldLatin(name).replace(/['\u2019]/g, '');
  return (text.match(WORD) ?? []).map((word) => word.toLowerCase());
}

/** "Compare At Price Formatted" -> "compare-at-price-formatted". */
export function fieldNameKey(name: string): string {
  return fieldNameWords(name).join('-');
}

/** The same words joined by "_", as metafield keys are written. */
export function fieldNameSnake(name: string): string {
  return fieldNameWords(name).join('_');
}
