import { describe, expect, it } from 'vitest';
import { crossPoints, hoverFadeOpacity, linePositions, maxLitPixels, pixelOpacity } from './line-field';

describe('line field geometry', () => {
  it('starts lines one cell before the offset modulo the cell', () => {
    expect(linePositions(130, 64, 0).map((l) => l.at)).toEqual([-64, 0, 64, 128, 192]);
    expect(linePositions(130, 64, 70).map((l) => l.at)).toEqual([-58, 6, 70, 134]);
    expect(linePositions(130, 64, -10).map((l) => l.at)).toEqual([-10, 54, 118, 182]);
  });

  it('puts crosses on every third line and keeps 12 pixels clear of avoided boxes', () => {
    const all = crossPoints(400, 400, 64, 0, []);
    expect(new Set(all.map((p) => p.x))).toEqual(new Set([0, 192, 384]));
    expect(new Set(all.map((p) => p.y))).toEqual(new Set([0, 192, 384]));
    const box = { left: 150, top: 150, right: 180, bottom: 200 };
    const avoided = crossPoints(400, 400, 64, 0, [box]);
    expect(avoided).not.toContainEqual({ x: 192, y: 192 });
    expect(avoided).toHaveLength(all.length - 1);
    const farther = crossPoints(400, 400, 64, 0, [{ ...box, right: 179 }]);
    expect(farther).toContainEqual({ x: 192, y: 192 });
  });

  it.each([
    [[10, 10], 7],
    [[2, 3], 6],
    [[30, 20], 42],
  ])('lights at most max(6, cells / 14) for %j', ([c, r], n) => {
    expect(maxLitPixels(c, r)).toBe(n);
  });

  it('fades a pixel in over a quarter of its life and out over the rest, and a hover out by the square', () => {
    expect(pixelOpacity(0, 4000, 0.2)).toBe(0);
    expect(pixelOpacity(500, 4000, 0.2)).toBeCloseTo(0.1);
    expect(pixelOpacity(1000, 4000, 0.2)).toBeCloseTo(0.2);
    expect(pixelOpacity(2500, 4000, 0.2)).toBeCloseTo(0.1);
    expect(pixelOpacity(4000, 4000, 0.2)).toBe(0);
    expect(hoverFadeOpacity(0, 0.32)).toBeCloseTo(0.32);
    expect(hoverFadeOpacity(350, 0.32)).toBeCloseTo(0.08);
    expect(hoverFadeOpacity(700, 0.32)).toBe(0);
  });
});
