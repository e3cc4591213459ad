// The review's publish progress as the page holds it, and the agent's
// readiness as the review reads it.
type LiveState = 'idle' | 'publishing' | 'waiting' | 'looking';

export interface Live {
  state: LiveState;
  done: number;
  total: number;
  error: string;
}

export const IDLE: Live = { state: 'idle', done: 0, total: 0, error: '' };

export type AgentReadiness = 'ready' | 'skills' | 'setup';
