import { describe, expect, it } from 'vitest';
import { notesReadme, ASTRO_CLOSING, WEBFLOW_CLOSING } from './readme';

/** The text with its hard line breaks undone. */
const flow = (text: string) => text.replace(/\n +/g, ' ').replace(/\n(?!\n)/g, ' ');

describe('notes README', () => {
  it.each([
    ['webflow', WEBFLOW_CLOSING, 'when the site was last published, as the person saw it.', 'in Webflow'],
    ['astro', ASTRO_CLOSING, 'put online (deployed), as the person saw it; empty when it never was.', 'Astro project'],
  ] as const)('for %s sites', (platform, closing, published, site) => {
    const text = notesReadme(platform);
    const lines = text.split('\n');
    expect(lines[0]).toBe('# Review notes');
    expect(text.endsWith('\n')).toBe(true);
    expect(lines.filter((l) => l.length > 120)).toEqual([]);
    const flowing = flow(text);
    expect(flowing.trimEnd().endsWith(closing)).toBe(true);
    expect(flowing).toContain(published);
    expect(flowing).toContain(site);
    for (const heading of ['## What a note holds', '## How to answer']) expect(lines).toContain(heading);
    for (const cause of ['"site"', '"store"', '"runtime"', '"annotate-skill"', '"build-skill"', '"missing-feature"']) {
      expect(flowing).toContain(`- ${cause}: `);
    }
    const example = text.match(/```json\n([\s\S]*?)\n```/)![1];
    expect(JSON.parse(example)).toMatchObject({
      status: 'resolved',
      resolution: { at: '2026-10-08T11:00:00Z', by: 'claude', cause: 'site', confidence: 0.9 },
      replies: [{ by: 'claude', text: 'The same answer, short' }],
    });
  });

  it('sends an Astro site only to the documentation for Astro', () => {
    expect(notesReadme('astro')).toContain('https://127.0.0.1:47413/docs/astro/');
    expect(notesReadme('webflow')).not.toContain('/docs');
    expect(flow(notesReadme('webflow'))).toContain("Quenfold's documentation, the `quenfold` MCP server,");
  });
});
