// The kinds of the status square, shared by the models that pick one.
export type SquareKind = 'ok' | 'on' | 'bad' | 'setup' | 'neutral';
