// What the build's actions say when they fail, from its models and its screens.

export const ASTRO_FOLDER_FAILED = "Couldn't read the Astro project's folder";
export const VS_CODE_FAILED = "Couldn't open VS Code";
export const VS_CODE_MISSING_TEXT = 'Is it installed? The folder opens instead.';
export const START_FAILED = "Couldn't start Claude";
export const UNREACHED_TEXT = 'The request could not reach its terminal.';
export const HISTORY_READ_FAILED = "Couldn't read the project's history";
export const GITHUB_CHECK_FAILED = "Couldn't check GitHub";
