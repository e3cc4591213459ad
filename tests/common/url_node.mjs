// Prints what Node's URL makes of each line of url_corpus.txt; the output is
// committed as url_expected.json and read by url_test.cpp.
// Run: node tests/common/url_node.mjs > tests/common/url_expected.json
import { readFileSync } from 'node:fs';

const lines = readFileSync(new URL('./url_corpus.txt', import.meta.url), 'utf8').split('\n').filter((l) => l !== '');
const out = lines.map((input) => {
  try {
    const u = new URL(input);
    return { input, ok: true, protocol: u.protocol, host: u.host, port: u.port, pathname: u.pathname,
             username: u.username, search: u.search, href: u.href };
  } catch {
    return { input, ok: false };
  }
});
console.log(JSON.stringify(out, null, 1));
