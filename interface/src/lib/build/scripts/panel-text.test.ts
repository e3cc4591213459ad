import { describe, expect, it } from 'vitest';
import { updateWording } from './panel-text';
import { SKILL_FILE, TYPES_FILE } from './template';

describe('the Update banner', () => {
  it.each([
    [[TYPES_FILE], [], "Quenfold's types have changed", 'Update replaces src/quenfold.d.ts with the current one.', "Quenfold's types are up to date"],
    [[SKILL_FILE], [SKILL_FILE], "Quenfold's skill has changed", "Update replaces Claude's skill with the current one. It was changed here too: Update doesn't keep those changes.", "Quenfold's skill is up to date"],
    [[TYPES_FILE, SKILL_FILE], [], "Quenfold's types and skill have changed", "Update replaces src/quenfold.d.ts and Claude's skill with the current ones.", "Quenfold's types and skill are up to date"],
    [[TYPES_FILE, SKILL_FILE], [TYPES_FILE, SKILL_FILE], "Quenfold's types and skill have changed", "Update replaces src/quenfold.d.ts and Claude's skill with the current ones. Both were changed here too: Update doesn't keep those changes.", "Quenfold's types and skill are up to date"],
    [[TYPES_FILE, SKILL_FILE], [SKILL_FILE], "Quenfold's types and skill have changed", "Update replaces src/quenfold.d.ts and Claude's skill with the current ones. The skill was changed here too: Update doesn't keep those changes.", "Quenfold's types and skill are up to date"],
  ] as const)('%j behind, %j edited', (files, edited, title, text, done) => {
    expect(updateWording({ files: [...files], edited: [...edited] })).toMatchObject({ title, text, done });
  });
});
