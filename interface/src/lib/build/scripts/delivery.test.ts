import { describe, expect, it } from 'vitest';
import { corsPolicy, delivery, devLoader, devLoaderLine, hostedTag } from './delivery';

describe('delivery of a built script', () => {
  it.each([
    [10_000, 'embed'],
    [10_001, 'host'],
  ])('%i characters go %s', (n, kind) => {
    expect(delivery('x'.repeat(n), ['https://a.webflow.io']).kind).toBe(kind);
  });

  it('escapes a closing script tag in any case and trims the end', () => {
    const found = delivery('a("</SCRIPT>");b("</script>")  \n\n', []);
    expect(found).toEqual({ kind: 'embed', snippet: '<script type="module">\na("<\\/SCRIPT>");b("<\\/script>")\n</script>' });
  });

  it('writes the policy as the bucket takes it', () => {
    expect(corsPolicy(['https://a.webflow.io', 'https://shop.example'])).toBe(
      [
        '[',
        '  {',
        '    "AllowedOrigins": [',
        '      "https://a.webflow.io",',
        '      "https://shop.example"',
        '    ],',
        '    "AllowedMethods": [',
        '      "GET",',
        '      "HEAD"',
        '    ],',
        '    "AllowedHeaders": [',
        '      "*"',
        '    ],',
        '    "MaxAgeSeconds": 86400',
        '  }',
        ']',
      ].join('\n'),
    );
  });

  it('quotes the hosted address as an attribute', () => {
    expect(hostedTag(' https://cdn.example/a.js ')).toBe('<script type="module" src="https://cdn.example/a.js"></script>');
    expect(hostedTag('https://x/"><b>')).toBe('<script type="module" src="https://x/&quot;><b>"></script>');
  });
});

describe('the dev loader', () => {
  // Runs the loader's body as the staging site would, with what local storage holds.
  function load(slug: string, stored: string | null): string[] {
    const body = devLoader(slug).split('\n').slice(1, -1).join('\n');
    const imported: string[] = [];
    new Function('localStorage', 'load', body.replaceAll('import(', 'load('))({ getItem: () => stored }, (u: string) => imported.push(u));
    return imported;
  }

  it.each([
    ['https://localhost:5174/src/main.ts', ['https://localhost:5174/src/main.ts']],
    [null, []],
    ['https://evil.example/x.js', []],
    ['https://localhost:@evil.example/x.js', []],
    ['http://localhost:5174/src/main.ts', []],
  ])('imports %j only from a local https server', (stored, imported) => {
    expect(load('checkout-rules', stored)).toEqual(imported);
  });

  it('stores the entry under the script key', () => {
    expect(devLoaderLine('checkout-rules', 5174)).toBe('localStorage.setItem("cs:checkout_rules", "https://localhost:5174/src/main.ts")');
    expect(devLoader('checkout-rules')).toContain('localStorage.getItem("cs:checkout_rules")');
  });
});
