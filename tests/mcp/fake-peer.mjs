// A stand-in for the Lumivane desktop app's side of the bridge: a Unix-domain socket
// server on <folder>/bridge.sock that records each request line and answers per test.
// Also runs as the app itself when a test bundle's Contents/MacOS/Lumivane imports it.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export const TOOLS = [
  {
    name: 'get_run',
    title: 'Get run',
    description: 'One run of a check',
    inputSchema: { type: 'object', properties: { id: { type: 'string' } } },
    outputSchema: { type: 'object', properties: { a: { type: 'string' } } },
    annotations: { readOnlyHint: true },
  },
  { name: 'list_projects', inputSchema: { type: 'object' } },
];

// Lists TOOLS and answers every call with the same result.
export function defaultAnswer(request) {
  if (request.method === 'tools/list') return { tools: TOOLS };
  return { result: { b: 1, a: 'x/y' } };
}

export function bridgeFolder(home) {
  return path.join(home, '.local', 'share', 'Lumivane', 'MCP');
}

export function writeKey(folder, connection, key = 'secret-key') {
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `${connection}.key`);
  fs.writeFileSync(file, key, { mode: 0o600 });
  fs.chmodSync(file, 0o600);
}

// `answer(request)` gives the object to send (or a promise of it), or null to hold the
// connection open.
export async function startPeer(folder, answer = defaultAnswer) {
  fs.mkdirSync(folder, { recursive: true });
  const socketPath = path.join(folder, 'bridge.sock');
  fs.rmSync(socketPath, { force: true });
  const peer = {
    requests: [],
    connections: 0,
    answer,
    held: [],
    waiters: [],
    // Resolves once `count` requests have arrived.
    requestCount(count) {
      return new Promise((resolve) => {
        if (this.requests.length >= count) resolve();
        else this.waiters.push({ count, resolve });
      });
    },
    close() {
      for (const socket of this.held) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  const server = net.createServer((socket) => {
    peer.connections += 1;
    let buffer = '';
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      buffer += chunk.toString('utf8');
      const lf = buffer.indexOf('\n');
      if (lf < 0) return;
      const request = JSON.parse(buffer.slice(0, lf));
      buffer = '';
      peer.requests.push(request);
      peer.waiters = peer.waiters.filter((w) => (peer.requests.length >= w.count ? (w.resolve(), false) : true));
      // An answer may come later, as a promise.
      Promise.resolve(peer.answer(request)).then((reply) => {
        if (reply === null) peer.held.push(socket);
        else socket.end(JSON.stringify(reply) + '\n');
      });
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(socketPath, resolve);
  });
  return peer;
}

// The app of a test bundle: writes what the launch test checks into $HOME, then
// serves the bridge when `serve` is set.
export async function runAsApp({ serve }) {
  const home = process.env.HOME;
  const stat = fs.readFileSync('/proc/self/stat', 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');  // from field 3 on
  const info = {
    pid: process.pid,
    sid: Number(fields[3]),
    fds: [0, 1, 2].map((fd) => fs.readlinkSync(`/proc/self/fd/${fd}`)),
  };
  fs.writeFileSync(path.join(home, `app-${process.pid}.json`), JSON.stringify(info));
  if (serve) await startPeer(bridgeFolder(home));
}
