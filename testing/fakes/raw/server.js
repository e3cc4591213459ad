// The source-repository host's raw-file address: GET /<owner>/<repo>/<branch>/<path>
// answers the file from the fixture folders (each laid out as owner/repo/branch/path)
// or from files put in by a test, else 404 "404: Not Found" as the real host does.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { FakeServer } from '../lib/fake-server.js';

export const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');

/** The custom-scripts template repository among the fixtures. */
export const TEMPLATE = 'quenfold/custom-scripts/main';

const NOT_FOUND = { status: 404, body: '404: Not Found', type: 'text/plain; charset=utf-8' };

// Only plain path segments: no dot segments, no empty ones.
const cleanPath = (p) => {
  const parts = String(p).split('/');
  return parts.length && parts.every((s) => s && s !== '.' && s !== '..') ? parts.join('/') : null;
};

export class RawFilesFake extends FakeServer {
  constructor({ folders = [FIXTURES] } = {}) {
    super('raw', { errorBody: () => '404: Not Found' });
    this.folders = [...folders];
    this.files = new Map();
    this.route('GET', '/*path', (ctx) => this.serve(ctx.params.path));
    // Later folders and files take the place of earlier ones.
    this.control('folder', (b) => void this.addFolder(b.dir));
    this.control('put', (b) => void this.put(b.path, b.base64 !== undefined ? Buffer.from(b.base64, 'base64') : String(b.text)));
    this.control('remove', (b) => void this.remove(b.path));
    this.control('reset', () => void this.reset());
    this.control('template-types', (b) => void this.publishTemplate({ types: String(b.text) }));
    this.control('template-skill', (b) => void this.publishTemplate({ skill: String(b.text) }));
    this.control('template-index', (b) => void this.templateIndex(b.index));
  }

  // The custom-scripts template: new types or skill published, or another index.
  publishTemplate({ types, skill } = {}) {
    if (types !== undefined) this.put(`${TEMPLATE}/template/src/quenfold.d.ts`, types);
    if (skill !== undefined) this.put(`${TEMPLATE}/skill/SKILL.md`, skill);
  }

  templateIndex(index) {
    this.put(`${TEMPLATE}/index.json`, typeof index === 'string' ? index : JSON.stringify(index));
  }

  addFolder(dir) {
    this.folders.unshift(path.resolve(dir));
  }

  put(file, content) {
    const key = cleanPath(file);
    if (!key) throw new Error(`not a file path: ${file}`);
    this.files.set(key, content);
  }

  // A file that was put is gone; a fixture file then answers 404 too.
  remove(file) {
    const key = cleanPath(file);
    if (key) this.files.set(key, null);
  }

  reset() {
    this.files.clear();
    this.folders = [FIXTURES];
  }

  serve(requested) {
    const key = cleanPath(requested);
    if (!key || key.split('/').length < 4) return NOT_FOUND;
    if (this.files.has(key)) {
      const content = this.files.get(key);
      return content === null ? NOT_FOUND : { body: content, type: 'text/plain; charset=utf-8' };
    }
    for (const folder of this.folders) {
      const file = path.join(folder, key);
      if (!file.startsWith(folder + path.sep)) continue;
      try {
        if (fs.statSync(file).isFile()) return { body: fs.readFileSync(file), type: 'text/plain; charset=utf-8' };
      } catch {
        // not in this folder
      }
    }
    return NOT_FOUND;
  }
}
