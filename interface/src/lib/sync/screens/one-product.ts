// The one-product field: what it names, and whether it says something else.
import type { OneProduct } from '$lib/services/storefront';
import { parseProductRef } from '../product-ref';

export const NOT_A_PRODUCT_TEXT = "That isn't a handle, a product's page or its admin address.";

export function readProductField(text: string): { ref: OneProduct | null; invalid: boolean } {
  const ref = parseProductRef(text);
  return { ref, invalid: ref === null && text.trim() !== '' };
}
