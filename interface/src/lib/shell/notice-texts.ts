// The failure notices that several features raise for the same act: opening
// a folder or the browser, saving a choice.

export const OPEN_FOLDER_FAILED = "Couldn't open the folder";
export const OPEN_BROWSER_FAILED = "Couldn't open the browser";
export const CHOICE_SAVE_FAILED = "Couldn't save that";
