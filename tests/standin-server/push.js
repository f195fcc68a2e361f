'use strict';
// The push link's listener. For now a plain HTTP listener holding the push port; the push link
// module replaces the body of start() with its Socket.IO server (attached to `server`).
const http = require('http');

// options: {port, host, shared, log}. Resolves to {port, close()}.
async function start({ port, host }) {
  const server = http.createServer((req, res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('push link not available');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  return {
    port: server.address().port,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// POST /__control/reset calls this.
function reset() {}

module.exports = { start, reset };
