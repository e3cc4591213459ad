import { describe, expect, it } from 'vitest';
import { errorDestination } from './routes';

describe('errorDestination', () => {
  it.each([
    [404, '/app'],
    [500, null],
    [403, null],
  ])('status %i goes to %s', (status, to) => {
    expect(errorDestination(status)).toBe(to);
  });
});
