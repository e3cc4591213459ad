import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startFake, testTransport, type RawFiles } from '$support/test-support';
import { isSafePath, OFFLINE, TemplateError, TemplateReader } from './template';

let raw: { fake: RawFiles; base: string };
const reader = () => new TemplateReader({ transport: testTransport(), base: `${raw.base}/quenfold/custom-scripts/main` });

beforeAll(async () => {
  raw = await startFake('raw/server.js', 'RawFilesFake');
});
afterAll(() => raw.fake.close());
afterEach(() => raw.fake.reset());

const UNREADABLE = "The scripts repo's index isn't one this version of the app can read. Update the app, then try again.";

describe('the template reader', () => {
  it('reads the index, every template file and the skill', async () => {
    const template = reader();
    const index = await template.readIndex();
    expect(index.template).toContain('src/quenfold.d.ts');
    const files = await template.readTemplate(index);
    expect([...files.keys()]).toEqual(index.template);
    expect(files.get('src/quenfold.d.ts')).toContain('interface QuenfoldApi');
    expect(await template.readSkill(index)).toContain('name: quenfold-custom-script');
  });

  it.each([
    ['version 2', { version: 2, template: ['a.ts'], skill: 's.md' }, UNREADABLE],
    ['a ".." path', { version: 1, template: ['src/../../x'], skill: 's.md' }, UNREADABLE],
    ['a skill path from the root', { version: 1, template: ['a.ts'], skill: '/etc/passwd' }, UNREADABLE],
    ['text that is not JSON', '{version', "The scripts repo's index isn't valid JSON."],
  ])('refuses an index with %s', async (_, index, message) => {
    raw.fake.templateIndex(index);
    await expect(reader().readIndex()).rejects.toThrow(message);
  });

  it('names the file GitHub did not find', async () => {
    raw.fake.remove('quenfold/custom-scripts/main/template/README.md');
    const template = reader();
    await expect(template.readTemplate(await template.readIndex())).rejects.toThrow('GitHub answered 404 for template/README.md.');
  });

  it('a refused connection is the offline text, marked offline', async () => {
    const closed = await startFake('raw/server.js', 'RawFilesFake');
    await closed.fake.close();
    const error = await new TemplateReader({ transport: testTransport(), base: `${closed.base}/x/y/main` }).readIndex().catch((e) => e);
    expect(error).toBeInstanceOf(TemplateError);
    expect(error.message).toBe(OFFLINE);
    expect(error.offline).toBe(true);
  });

  it('reads only over https, each segment encoded', async () => {
    await expect(new TemplateReader({ transport: testTransport(), base: raw.base.replace('https:', 'http:') }).readIndex()).rejects.toThrow(
      "The scripts repo's address isn't https",
    );
    const asked: string[] = [];
    const template = new TemplateReader({ base: 'https://host/r', transport: async (url) => (asked.push(url), new Response('x')) });
    await template.readFile('src/a b#?.ts');
    expect(asked).toEqual(['https://host/r/template/src/a%20b%23%3F.ts']);
  });

  it.each([
    ['src/main.ts', true],
    ['', false],
    ['/abs', false],
    ['a\\b', false],
    ['C:x', false],
    ['a//b', false],
    ['./a', false],
    ['a/..', false],
  ])('path %j is safe: %s', (path, safe) => {
    expect(isSafePath(path)).toBe(safe);
  });
});
