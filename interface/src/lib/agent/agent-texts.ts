// What Studio says of Claude Code wherever a feature hands it a job: the setup
// it still needs, and the site's folder and instructions written for it.
import type { AgentState } from './readiness';

export const CLAUDE_CODE_FIRST = 'Claude Code needs setting up first';
export const FINISH_STEPS_TEXT = 'Finish the steps here, then come back to this site.';

export const OPEN_CLAUDE_CODE = 'Open Claude Code';
export const NEW_CONVERSATION = 'New conversation';

export const INSTALL_SKILLS = 'Install the skills';
export const SET_UP_CLAUDE_CODE = 'Set up Claude Code';

/** The button of a card whose agent isn't ready: it opens the agent's setup page. */
export const setupLabel = (state: Exclude<AgentState, 'ready'>) => (state === 'skills' ? INSTALL_SKILLS : SET_UP_CLAUDE_CODE);

export const SITE_FOLDER_FAILED = "Couldn't make the site's folder";
export const CLAUDE_MD_FAILED = "Couldn't write the site's CLAUDE.md";
