// A plain broadcast server with Debian's node-ws, the peer of bench/news-push: on a line "push"
// on its standard input it reads the catalogue file, builds the news and the firmware message
// once each and writes the same two buffers to every client, as the news server's push does.
//   NODE_PATH=/usr/share/nodejs node broadcast-server.js CATALOGUE
'use strict';
const fs = require('fs');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, backlog: 4096, perMessageDeflate: false });
wss.on('listening', () => console.log('listening on 127.0.0.1:' + wss.address().port));
wss.on('connection', (ws) => ws.on('error', () => {}));
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line !== 'push') return;
  const catalogue = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const news = Buffer.from(JSON.stringify({ content: catalogue.news, type: 'news' }));
  const firmwares = Buffer.from(JSON.stringify({ content: catalogue.firmwares, type: 'firmwares' }));
  for (const client of wss.clients) {
    client.send(news, { binary: false });
    client.send(firmwares, { binary: false });
  }
  console.log('pushed');
});
process.stdin.on('end', () => process.exit(0));
