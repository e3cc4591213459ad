import { describe, expect, it } from 'vitest';
import { duneFacts, linenFacts } from '$support/agent-facts';
import { figmaAnnotatePrompt, figmaAstroBuildPrompt, figmaDesignUrl, figmaWebflowBuildPrompt } from './figma';

describe('a Figma design address', () => {
  it.each([
    ['https://www.figma.com/design/AbC123/Shop?node-id=1-2', 'https://www.figma.com/design/AbC123/Shop?node-id=1-2'],
    ['https://figma.com/design/AbC123/Shop', 'https://figma.com/design/AbC123/Shop'],
    ['https://figma.com/file/AbC123', 'https://figma.com/file/AbC123'],
    ['https://www.figma.com/proto/AbC123/Shop', 'https://www.figma.com/proto/AbC123/Shop'],
    ['  HTTPS://WWW.Figma.COM/design/AbC123/Shop page  ', 'https://www.figma.com/design/AbC123/Shop%20page'],
    ['https://figma.com/design/', null],
    ['https://figma.com/design', null],
    ['https://figma.com/design//AbC123', null],
    ['http://www.figma.com/design/AbC123', null],
    ['https://figma.com/board/AbC123', null],
    ['https://example.com/design/AbC123', null],
    ['https://figma.com.example.net/design/AbC123', null],
    ['https://evilfigma.com/design/AbC123', null],
    ['https://figma.com@example.net/design/AbC123', null],
    ['https://figma.com:8443/design/AbC123', null],
    ['figma.com/design/AbC123', null],
    ['', null],
  ])('%j gives %j', (text, accepted) => {
    expect(figmaDesignUrl(text)).toBe(accepted);
  });
});

describe('the Figma prompts', () => {
  const design = 'https://www.figma.com/design/AbC123/Shop';
  const webflow = { ...linenFacts, siteName: 'Linen', webflowId: 'wf1', imageMode: 'image' as const };
  const astro = duneFacts;

  it.each([
    [
      'annotate, Webflow, image mode known',
      figmaAnnotatePrompt(webflow, design),
      `Prepare this Figma design for my Webflow site, Linen, with the figma-annotate-quenfold skill: ${design}. For your first questions: image=image site=wf1. Ask me only what's left.`,
    ],
    [
      'annotate, Webflow, image mode unknown',
      figmaAnnotatePrompt({ ...webflow, imageMode: null }, design),
      `Prepare this Figma design for my Webflow site, Linen, with the figma-annotate-quenfold skill: ${design}. For your first questions: site=wf1. Ask me only what's left.`,
    ],
    [
      'annotate, Astro',
      figmaAnnotatePrompt(astro, design),
      `Prepare this Figma design for my Astro site, Dune, with the figma-annotate-quenfold skill: ${design}. For your first questions: site=astro42 image=url popover=attributes. Ask me only what's left.`,
    ],
    [
      'build, Webflow',
      figmaWebflowBuildPrompt(webflow, design),
      `Build this annotated Figma design in my Webflow site, Linen (site id wf1), with the figma-to-webflow-quenfold skill: ${design}. I'm opening the site in the Webflow Designer.`,
    ],
    [
      'build, Astro',
      figmaAstroBuildPrompt(astro, design),
      `Build this annotated Figma design in my Astro site, Dune (Quenfold site id astro42), in the Astro project at /w/Dune/astro, with the figma-to-webflow-quenfold skill: ${design}.`,
    ],
  ])('%s', (_, made, expected) => {
    expect(made).toBe(expected);
  });
});
