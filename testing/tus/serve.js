// Runs the public resumable-upload server on 127.0.0.1 for the upload tests, storing uploads in
// a folder. Usage: node serve.js <port, 0 for any> <folder>. Prints the port once listening.
// The client under test never sends the protocol's version header, which this server requires
// on every request, so it is added here; nothing else is changed.
'use strict';
const http = require('http');
const {Server} = require('@tus/server');
const {FileStore} = require('@tus/file-store');

const [port, folder] = process.argv.slice(2);
const tus = new Server({path: '/files', datastore: new FileStore({directory: folder})});
const server = http.createServer((req, res) => {
  if (!req.headers['tus-resumable']) req.headers['tus-resumable'] = '1.0.0';
  tus.handle(req, res);
});
server.listen(Number(port), '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
