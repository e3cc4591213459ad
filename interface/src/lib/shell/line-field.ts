// The geometry and timing of the decorative line field, apart from the canvas.
export type LineTone = 'orange' | 'light';

interface ToneColours {
  line: string;
  cross: string;
  pixel: string;
  circle: string;
  pixelMax: number;
  hoverMax: number;
}

export const TONES: Record<LineTone, ToneColours> = {
  orange: {
    line: 'rgba(255, 255, 255, 0.16)',
    cross: 'rgba(255, 255, 255, 0.75)',
    pixel: '255, 255, 255',
    circle: 'rgba(255, 255, 255, 0.55)',
    pixelMax: 0.22,
    hoverMax: 0.32,
  },
  light: {
    line: 'rgba(0, 0, 0, 0.06)',
    cross: 'rgba(0, 0, 0, 0.35)',
    pixel: '255, 109, 47',
    circle: 'rgba(0, 0, 0, 0.25)',
    pixelMax: 0.14,
    hoverMax: 0.16,
  },
};

export const PIXEL_EVERY_MS = 380;
export const PIXEL_LIFE_MS = 2400;
export const PIXEL_LIFE_RANDOM_MS = 2600;
export const HOVER_FADE_MS = 700;
const CROSS_CLEARANCE = 12;

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Line positions along one axis: from the offset modulo the cell, minus one cell, past the end. */
export function linePositions(length: number, cell: number, offset = 0): { at: number; index: number }[] {
  const start = (((offset % cell) + cell) % cell) - cell;
  const out: { at: number; index: number }[] = [];
  for (let at = start; at <= length + cell; at += cell) {
    out.push({ at, index: Math.round((at - offset) / cell) });
  }
  return out;
}

const near = (x: number, y: number, r: Rect) =>
  x >= r.left - CROSS_CLEARANCE && x <= r.right + CROSS_CLEARANCE && y >= r.top - CROSS_CLEARANCE && y <= r.bottom + CROSS_CLEARANCE;

/** Every third line in both directions meets at a cross, unless it lies near an avoided box. */
export function crossPoints(width: number, height: number, cell: number, offset: number, avoid: Rect[]) {
  const points: { x: number; y: number }[] = [];
  const third = (index: number) => ((index % 3) + 3) % 3 === 0;
  for (const column of linePositions(width, cell, offset)) {
    if (!third(column.index)) continue;
    for (const row of linePositions(height, cell, 0)) {
      if (!third(row.index)) continue;
      if (!avoid.some((r) => near(column.at, row.at, r))) points.push({ x: column.at, y: row.at });
    }
  }
  return points;
}

export const maxLitPixels = (columns: number, rows: number) => Math.max(6, Math.floor((columns * rows) / 14));

/** A lit cell fades in over the first quarter of its life and out over the rest. */
export function pixelOpacity(age: number, life: number, max: number): number {
  if (age <= 0 || age >= life) return 0;
  const rise = life / 4;
  return age < rise ? (max * age) / rise : max * (1 - (age - rise) / (life - rise));
}

/** A cell the pointer left fades with the square of the time remaining. */
export function hoverFadeOpacity(since: number, max: number): number {
  if (since >= HOVER_FADE_MS) return 0;
  const remaining = 1 - Math.max(0, since) / HOVER_FADE_MS;
  return max * remaining * remaining;
}
