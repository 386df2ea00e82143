// A tiny static server for the built page, answering like the launcher's asset handler:
// unknown paths fall back to the entry document, and documents carry the page's policy.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

export const POLICY = [
  "default-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  'connect-src ipc: http://ipc.localhost',
  "font-src 'self'",
  "media-src 'self' blob:",
  "script-src 'self'",
].join('; ');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/vnd.microsoft.icon',
  '.ttf': 'application/font-sfnt',
  '.txt': 'text/plain',
};

export function serve(root) {
  const server = createServer(async (req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path.endsWith('/')) path += 'index.html';
    path = normalize(path).replace(/^(\.\.[/\\])+/, '');
    let body;
    try {
      body = await readFile(join(root, path));
    } catch {
      path = '/index.html';
      body = await readFile(join(root, path));
    }
    const type = TYPES[extname(path)] ?? 'text/html';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = POLICY;
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
