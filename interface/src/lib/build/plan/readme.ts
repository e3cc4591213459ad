// "seed/README.md": the agent's instructions for the plan, written before
// every start of the agent in the "seed" terminal.
import { oneLine } from '$lib/agent/facts';
import { PLAN_FILE, SEED_TAG } from '$lib/agent/plan-prompts';

const example = (store: string) => ({
  version: 1,
  store,
  currency: 'EUR',
  images: { source: 'folder', where: '~/Pictures/store' },
  collections: [{ handle: 'tees', title: 'Tees', exists: false }],
  products: [
    {
      key: 'classic-tee',
      title: 'Classic tee',
      handle: 'classic-tee',
      description: 'A heavy cotton tee with a relaxed fit.',
      vendor: 'Studio North',
      productType: 'T-shirt',
      tags: ['cotton', 'basics'],
      collections: ['tees'],
      options: [{ name: 'Size', values: ['S', 'M', 'L'] }],
      variants: [
        { options: { Size: 'S' }, price: '25.00', compareAtPrice: '30.00', sku: 'TEE-S' },
        { options: { Size: 'M' }, price: '25.00', sku: 'TEE-M' },
        { options: { Size: 'L' }, price: '27.00', sku: 'TEE-L' },
      ],
      images: ['seed/images/classic-tee.jpg'],
      status: 'proposed',
    },
  ],
});

export function planReadme(store: string): string {
  const shop = oneLine(store);
  return [
    "# The store's first products",
    '',
    `Quenfold Studio plans the store's first products with you in this folder. You write your proposals to \`${PLAN_FILE}\`;`,
    'the person decides on each one in Studio, which writes the decision into the same file. Read the file again',
    'before each step: it changes between your turns.',
    '',
    `The store: **${shop}**`,
    '',
    '## The plan',
    '',
    '```json',
    JSON.stringify(example(shop), null, 2),
    '```',
    '',
    '- `key` names the product for good: keep it the same when you revise the product.',
    "- Prices are strings with two decimals, in the store's currency.",
    '- A product without options leaves out `options` and `variants` and gives `price`.',
    '- `images` are paths in this folder (copy or export them into `seed/images/`) or web addresses.',
    '',
    '## Statuses, and whose they are',
    '',
    '- "proposed": yours, for every new or revised product.',
    '- "accepted" and "rejected": the person\'s, set in Studio.',
    '- "change": the person\'s, with a `note` saying what to change. Revise the product, clear the note and set it back to "proposed".',
    '- "created" and "failed": yours, after trying to create the product, with `created` `{id, handle, at}` or with `error`.',
    '',
    '## Rules',
    '',
    `- Use Shopify's AI Toolkit (the "shopify" skill): \`shopify store auth --store ${shop} --scopes …\` with the fewest scopes the step needs, then \`shopify store execute --store ${shop} …\`.`,
    "- You may read the store's products and collections at any time.",
    '- Create nothing until Studio asks, and then only products with status "accepted". First make sure the CLI is on this store and no other; if it is not, stop and say so.',
    `- Create them as drafts (status DRAFT) with the tag "${SEED_TAG}", create the collections they need that the store lacks, add the products to them, and upload the images listed.`,
    `- Never change or delete anything the plan did not create, and never a product without the tag "${SEED_TAG}".`,
    "- When Studio asks to make them active, set them ACTIVE and publish them to the sales channel of the Quenfold app (list the publications, and ask when it is unclear which), then set `created.active` to true.",
    '- `created.synced` belongs to Studio: leave it alone.',
    "- Show each command that changes the store before you run it, and wait for the person's yes.",
    '',
  ].join('\n');
}
