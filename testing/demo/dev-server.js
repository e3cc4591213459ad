// The demo's stand-in for Astro's dev server, which needs the project's
// packages from the registry: one page naming the project's pages, on the
// first free port from 4321, announced in the dev server's own words.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const escape = (text) => text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);

function pages(dir, prefix = "") {
  let names = [];
  try {
    names = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return [];
  }
  return names.flatMap((entry) =>
    entry.isDirectory() ? pages(path.join(dir, entry.name), `${prefix}${entry.name}/`) : [`${prefix}${entry.name}`],
  );
}

const server = http.createServer((request, response) => {
  const list = pages(path.join(process.cwd(), "src", "pages"))
    .map((page) => `<li>${escape(page)}</li>`)
    .join("");
  response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  response.end(
    `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escape(path.basename(path.dirname(process.cwd())))}</title></head>` +
      `<body><h1>${escape(path.basename(path.dirname(process.cwd())))}</h1>` +
      `<p>The demo's dev server stands in for Astro's, which needs the project's packages from the registry.</p>` +
      `<p>${escape(request.url)}</p><ul>${list}</ul></body></html>`,
  );
});

let port = 4321;
server.on("error", (error) => {
  if (error.code !== "EADDRINUSE" || port > 4400) throw error;
  server.listen(++port, "127.0.0.1");
});
server.on("listening", () => {
  process.stdout.write(`\n  astro  v7.4.0 ready in 12 ms (demo)\n\n  ┃ Local    http://localhost:${port}/\n\n`);
});
server.listen(port, "127.0.0.1");
