// Parses every URL of a JSON array with the WHATWG URL parser built into Node and writes one
// record per URL, so the C++ parser can be compared with a browser-grade reference.
// Usage: node reference.js <input.json> <output.json>
'use strict';
const fs = require('fs');

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const records = inputs.map((text) => {
  let url;
  try {
    url = new URL(text);
  } catch {
    return { ok: false };
  }
  return {
    ok: true,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    href: url.href,
  };
});
fs.writeFileSync(process.argv[3], JSON.stringify(records));
