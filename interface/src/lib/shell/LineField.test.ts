// @vitest-environment jsdom
import { render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import LineField from './LineField.svelte';

// A canvas context that counts what is drawn: fills are lit cells, strokes the grid.
function recordingContext() {
  const counts = { fillRect: 0, stroke: 0 };
  const context = new Proxy(
    {},
    {
      get: (_, name: string) => (name in counts ? () => counts[name as keyof typeof counts]++ : () => {}),
      set: () => true,
    },
  );
  return { counts, context };
}

let reduced = false;
let frames = 0;
let drawn: ReturnType<typeof recordingContext>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  frames = 0;
  drawn = recordingContext();
  const raf = window.requestAnimationFrame;
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
    frames++;
    return raf(cb);
  });
  window.matchMedia = ((query: string) => ({
    matches: query.includes('reduce') ? reduced : query.includes('hover'),
    media: query,
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
  globalThis.ResizeObserver = class {
    observe() {}
    disconnect() {}
    unobserve() {}
  } as unknown as typeof ResizeObserver;
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(drawn.context as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 640, 480));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function mount() {
  const host = document.createElement('div');
  document.body.append(host);
  render(LineField, { target: host, props: { tone: 'orange', pixels: true } });
  return host;
}

describe('LineField', () => {
  it('draws the grid but nothing animated when the user prefers reduced motion', async () => {
    reduced = true;
    const host = mount();
    expect(drawn.counts.stroke).toBeGreaterThan(0);
    host.dispatchEvent(new PointerEvent('pointermove', { clientX: 100, clientY: 100 }));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(frames).toBe(0);
    expect(drawn.counts.fillRect).toBe(0);
  });

  it('lights cells over time otherwise', async () => {
    reduced = false;
    mount();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(frames).toBeGreaterThan(0);
    expect(drawn.counts.fillRect).toBeGreaterThan(0);
  });
});
