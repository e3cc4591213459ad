// The Update banner's wording, by which of Quenfold's files are behind.
import { SKILL_FILE, TYPES_FILE } from './template';
import type { Behind } from './custom-scripts.svelte';

interface UpdateWording {
  name: string;
  title: string;
  text: string;
  /** The notice once Update has written the files. */
  done: string;
}

export function updateWording(behind: Behind): UpdateWording {
  const types = behind.files.includes(TYPES_FILE);
  const skill = behind.files.includes(SKILL_FILE);
  const name = types && skill ? "Quenfold's types and skill" : types ? "Quenfold's types" : "Quenfold's skill";
  const plural = types;
  const replaced =
    types && skill
      ? "Update replaces src/quenfold.d.ts and Claude's skill with the current ones."
      : types
        ? 'Update replaces src/quenfold.d.ts with the current one.'
        : "Update replaces Claude's skill with the current one.";
  const edited = behind.edited;
  const changed =
    edited.length === 0
      ? ''
      : behind.files.length === 1
        ? " It was changed here too: Update doesn't keep those changes."
        : edited.length === 2
          ? " Both were changed here too: Update doesn't keep those changes."
          : edited[0] === TYPES_FILE
            ? " The types were changed here too: Update doesn't keep those changes."
            : " The skill was changed here too: Update doesn't keep those changes.";
  return {
    name,
    title: `${name} ${plural ? 'have' : 'has'} changed`,
    text: replaced + changed,
    done: `${name} ${plural ? 'are' : 'is'} up to date`,
  };
}
