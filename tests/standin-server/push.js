'use strict';
// The push link: a real Socket.IO (v4) server on the push port. It records every client that
// connects and what it sends with "registerClient", and lets tests push "messageFromServerV2"
// messages, stop and start the listener on the same port, and make it go silent (no pings).
// Like the company server, it can keep messages pending: each is sent again to every client that
// asks for its pending messages, until the client confirms its id.
// Bad-server modes for the client's defences: drop every client as soon as it is connected, send
// an Engine.IO open packet in the middle of a connection, send one very large message.
// The control routes live in services/push_link.js.
const http = require('http');
const { Server } = require('socket.io');

const DEFAULT_PING_INTERVAL = 25000;
const DEFAULT_PING_TIMEOUT = 20000;

const state = {
  host: '127.0.0.1',
  port: 0,
  log: () => {},
  server: null, // http.Server while listening
  io: null,
  pingInterval: DEFAULT_PING_INTERVAL,
  pingTimeout: DEFAULT_PING_TIMEOUT,
  connects: 0,
  disconnects: 0,
  registrations: [], // {companyId, email, socketId, time} in arrival order
  events: [], // every other event a client sent: {event, args}
  silent: false,
  dropOnConnect: false,
  connectTimes: [], // Date.now() of every connection, in order
  pending: new Map(), // id -> event data, until the client confirms the id
  held: new Set(), // pending ids that are not sent until a test lets them go
  deliveries: {}, // id -> how many times a pending message was sent
};

// Every event the server sends, one log line each: its name, the message id, how many got it.
function emitToAll(data) {
  const sockets = state.io.of('/').sockets.size;
  state.io.emit('messageFromServerV2', data);
  const id = data && typeof data === 'object' && data.id !== undefined ? ` id ${String(data.id).slice(0, 40)}` : '';
  state.log(`push: sent messageFromServerV2${id} to ${sockets} client(s)`);
  return sockets;
}

function deliverPending(id) {
  if (state.held.has(id)) return;
  state.deliveries[id] = (state.deliveries[id] || 0) + 1;
  emitToAll(state.pending.get(id));
}

function silence(socket) {
  // Nothing more goes to this client and the server no longer drops it for missing pongs: the
  // client sees a line that is open but dead.
  const conn = socket.conn;
  clearTimeout(conn.pingIntervalTimer);
  clearTimeout(conn.pingTimeoutTimer);
  conn.pingTimeoutTimer = null;
  conn.schedulePing = () => {};
  conn.resetPingTimeout = () => {};
  conn.sendPacket = () => {};
}

function onConnection(socket) {
  state.connects += 1;
  state.connectTimes.push(Date.now());
  state.log(`push: client ${socket.id} connected`);
  if (state.dropOnConnect) {
    // Accepted (the client got its connect packet), then dropped at once.
    socket.disconnect(true);
    return;
  }
  if (state.silent) silence(socket);
  socket.on('registerClient', (data) => {
    const d = data && typeof data === 'object' ? data : {};
    state.registrations.push({
      companyId: d.companyId === undefined ? null : d.companyId,
      email: d.email === undefined ? null : d.email,
      socketId: socket.id,
      time: new Date().toISOString(),
    });
  });
  socket.onAny((event, ...args) => {
    // The event's name only: its data may carry the user's e-mail or a message's text.
    state.log(`push: client ${socket.id} event ${String(event).slice(0, 80)}`);
    if (event !== 'registerClient') state.events.push({ event, args });
  });
  socket.on('disconnect', (reason) => {
    state.disconnects += 1;
    state.log(`push: client ${socket.id} disconnected (${reason})`);
  });
}

async function listen() {
  const server = http.createServer((req, res) => {
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('not found');
  });
  // Every TCP connection, upgraded ones included, so that stop() can cut them at once.
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.sockets = sockets;
  const io = new Server(server, {
    pingInterval: state.pingInterval,
    pingTimeout: state.pingTimeout,
    cors: { origin: '*' },
  });
  io.on('connection', onConnection);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(state.port, state.host, resolve);
  });
  state.port = server.address().port;
  state.server = server;
  state.io = io;
}

async function stopListening() {
  const { server, io } = state;
  if (!server) return;
  state.server = null;
  state.io = null;
  io.disconnectSockets(true);
  const closed = new Promise((resolve) => io.close(() => resolve()));
  for (const socket of server.sockets) socket.destroy();
  await closed;
}

// options: {port, host, shared, log}. Resolves to {port, close()}.
async function start({ port, host, shared, log }) {
  state.port = port;
  state.host = host;
  if (log) state.log = log;
  await listen();
  if (shared) shared.push = api;
  return { port: state.port, close: stopListening };
}

const api = {
  // Sends one "messageFromServerV2" event (data as given) to every connected client.
  send(data) {
    if (!state.io) throw new Error('push link is stopped');
    return { sent: emitToAll(data) };
  },
  // Keeps one message pending and sends it now. data: the event data; with `largeBytes`, the
  // entity is followed by that many spaces. With `list` (event data, in order), many at once.
  queue({ data, largeBytes, list }) {
    if (!state.io) throw new Error('push link is stopped');
    for (const item of Array.isArray(list) ? list : [data]) {
      const d = { ...item };
      if (largeBytes) d.entity = String(d.entity || '') + ' '.repeat(Number(largeBytes));
      state.pending.set(String(d.id), d);
      deliverPending(String(d.id));
    }
    return { sent: state.io.of('/').sockets.size };
  },
  // on: the pending message is kept but sent to nobody; off: it is sent now and again on every
  // later request, as any pending message.
  hold({ id, on }) {
    const key = String(id);
    if (on) state.held.add(key);
    else if (state.held.delete(key) && state.io && state.pending.has(key)) deliverPending(key);
    return { ok: true };
  },
  // The client asked for its pending messages.
  resendPending() {
    if (state.io) for (const id of state.pending.keys()) deliverPending(id);
  },
  // The client confirmed a message.
  confirm(id) {
    state.pending.delete(String(id).trim());
  },
  status() {
    return {
      listening: state.server !== null,
      port: state.port,
      connected: state.io ? state.io.of('/').sockets.size : 0,
      connects: state.connects,
      disconnects: state.disconnects,
      registrations: state.registrations,
      events: state.events,
      silent: state.silent,
      dropOnConnect: state.dropOnConnect,
      connectTimes: state.connectTimes,
      pending: [...state.pending.keys()],
      held: [...state.held],
      deliveries: state.deliveries,
      pingInterval: state.pingInterval,
      pingTimeout: state.pingTimeout,
    };
  },
  // Closes the listener and every client connection; the port stays reserved for start().
  async stop() {
    await stopListening();
    return { ok: true };
  },
  // Listens again on the same port, optionally with other ping times.
  async start({ pingInterval, pingTimeout } = {}) {
    if (pingInterval !== undefined) state.pingInterval = Number(pingInterval);
    if (pingTimeout !== undefined) state.pingTimeout = Number(pingTimeout);
    if (!state.server) await listen();
    return { ok: true, port: state.port };
  },
  // on: the server stops sending anything (pings included) to the clients connected now and to
  // those that connect later; off: only later connections are normal again.
  setSilent(on) {
    state.silent = !!on;
    if (state.silent && state.io) for (const socket of state.io.of('/').sockets.values()) silence(socket);
    return { ok: true };
  },
  // on: every later connection is dropped right after the client was told it is connected.
  setDropOnConnect(on) {
    state.dropOnConnect = !!on;
    return { ok: true };
  },
  // Drops every connected client now; the listener stays.
  disconnectAll() {
    if (state.io) state.io.disconnectSockets(true);
    return { ok: true };
  },
  // An Engine.IO open packet with these ping times to every connected client, long after the
  // handshake.
  sendOpenPacket({ pingInterval, pingTimeout } = {}) {
    if (!state.io) throw new Error('push link is stopped');
    let sent = 0;
    for (const socket of state.io.of('/').sockets.values()) {
      const conn = socket.conn;
      conn.sendPacket('open', JSON.stringify({ sid: conn.id, upgrades: [], pingInterval, pingTimeout, maxPayload: 1000000 }));
      sent += 1;
    }
    return { sent };
  },
  // One "messageFromServerV2" whose entity is the given text followed by `bytes` spaces.
  sendLarge({ entity, id, bytes }) {
    if (!state.io) throw new Error('push link is stopped');
    return { sent: emitToAll({ entity: String(entity || '') + ' '.repeat(Number(bytes) || 0), id }) };
  },
};

// POST /__control/reset calls this.
function reset() {
  state.registrations = [];
  state.events = [];
  state.connects = 0;
  state.disconnects = 0;
  state.silent = false;
  state.dropOnConnect = false;
  state.connectTimes = [];
  state.pending = new Map();
  state.held = new Set();
  state.deliveries = {};
}

module.exports = { start, reset, api };
