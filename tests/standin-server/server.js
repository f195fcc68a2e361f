#!/usr/bin/env node
'use strict';
// Stand-in company server: the three SOAP services, the connectivity GET, the terms-of-use file,
// and the push link's port. Usage: node server.js [--port N] [--push-port N] [--host H] [--watch-stdin]
// [--data-dir DIR] (keeps the device registrations there across restarts)
// Prints "READY <httpPort> <pushPort>" once both listen (0 picks a free port).
const http = require('http');
const path = require('path');

const config = require('./lib/config');
const payload = require('./lib/payload');
const soap = require('./lib/soap');
const { Fixtures } = require('./lib/fixtures');
const { Registry } = require('./lib/registry');
const push = require('./push');
const hostile = require('./lib/hostile');

function parseArgs(argv) {
  const args = { port: 8480, pushPort: 3001, host: '127.0.0.1', watchStdin: false, quiet: false, dataDir: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') args.port = Number(argv[++i]);
    else if (a === '--push-port') args.pushPort = Number(argv[++i]);
    else if (a === '--host') args.host = argv[++i];
    else if (a === '--watch-stdin') args.watchStdin = true;
    else if (a === '--quiet') args.quiet = true;
    else if (a === '--data-dir') args.dataDir = argv[++i];
    else throw new Error(`unknown argument ${a}`);
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
const log = (...parts) => {
  if (!args.quiet) console.error(new Date().toISOString(), ...parts);
};
const logError = (...parts) => console.error(new Date().toISOString(), ...parts);

// A client-sent text fit for one log line: printable, short.
const loggable = (text, max = 160) => {
  const clean = String(text).replace(/[^\x20-\x7e\u00a0-\uffff]/g, '?');
  return clean.length > max ? `${clean.slice(0, max)}...` : clean;
};

// The request log: one line per request once it is answered (or dropped): method, path (without
// the query), the SOAP action and upload entity when there are some, and the status. Bodies,
// queries and headers other than SOAPAction stay out: they carry passwords and tokens.
function logRequest(req, res, urlPath) {
  const started = Date.now();
  let logged = false;
  const line = (status) => {
    if (logged) return;
    logged = true;
    const parts = [req.method, loggable(urlPath)];
    if (res.soapAction !== undefined) parts.push(`action=${loggable(res.soapAction)}`);
    if (res.entityName) parts.push(`entity=${loggable(res.entityName, 80)}`);
    parts.push(status, `${Date.now() - started}ms`);
    log(...parts);
  };
  res.on('finish', () => line(res.statusCode));
  res.on('close', () => line(res.writableFinished ? res.statusCode : 'dropped'));
}

// ---- state -----------------------------------------------------------------------------------
const fixtures = new Fixtures(path.join(__dirname, 'fixtures'));
const shared = {}; // modules (and the push link) hang their shared objects here
if (args.dataDir) require('fs').mkdirSync(args.dataDir, { recursive: true, mode: 0o700 });
const registry = new Registry({ fixtures, shared, log, dataDir: args.dataDir });
let requests = [];
let sequence = 0;
const misbehaviours = new Map(); // operation key -> {mode, status, delayMs, times, ...}

// ---- helpers ---------------------------------------------------------------------------------
function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function send(res, status, body, contentType = 'text/xml; charset=utf-8') {
  if (res.destroyed || res.writableEnded) return;
  res.writeHead(status, { 'Content-Type': contentType });
  res.end(body);
}

function sendJson(res, status, value) {
  send(res, status, JSON.stringify(value), 'application/json; charset=utf-8');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The misbehaviour that applies to a request (keys tried: "method:entity", method, "*").
function takeMisbehaviour(keys) {
  for (const key of keys) {
    const m = misbehaviours.get(key);
    if (!m) continue;
    if (m.times !== undefined) {
      m.times -= 1;
      if (m.times <= 0) misbehaviours.delete(key);
    }
    return m;
  }
  return null;
}

// Applies a misbehaviour; returns true when the request has been answered (or dropped) by it.
async function misbehave(m, res, normal, ctx) {
  if (m.delayMs) await sleep(m.delayMs);
  switch (m.mode) {
    case 'slow':
      return false;
    case 'close':
      res.socket.destroy();
      return true;
    case 'status':
      send(res, m.status || 500, m.body !== undefined ? m.body : soap.faultResponse('Server was unable to process request.'), m.contentType);
      return true;
    case 'fault':
      send(res, 200, soap.faultResponse(m.faultstring || 'Server was unable to process request.'));
      return true;
    case 'malformed':
      send(res, 200, m.body !== undefined ? m.body : '<?xml version="1.0"?><soap:Envelope xmlns:soap="' + soap.SOAP_ENV + '"><soap:Body><Broken>', m.contentType);
      return true;
    case 'noResult':
      send(res, 200, soap.envelope('<Unexpected xmlns="urn:x"/>'));
      return true;
    case 'body':
      send(res, m.status || 200, m.bodyBase64 !== undefined ? Buffer.from(m.bodyBase64, 'base64') : m.body || '', m.contentType);
      return true;
    case 'reply':
      if (normal) normal(m.reply || {}, m.resultElement);
      return true;
    case 'hostile':
      if (!ctx) return false;
      await hostile.answer(m, res, ctx);
      return true;
    default:
      return false;
  }
}

// ---- SOAP ------------------------------------------------------------------------------------
function serviceOf(urlPath) {
  const file = urlPath.slice(urlPath.lastIndexOf('/') + 1);
  return { service: config.SERVICE_FILES[file], file, dir: urlPath.slice(0, urlPath.lastIndexOf('/') + 1) };
}

function handlerContext(entry) {
  return {
    ok: (objects = '', details = '') => ({ success: true, details, objects }),
    fail: (details = '', objects) => ({ success: false, details, objects }),
    catalogue: (name) => {
      const text = fixtures.text(name);
      if (text === undefined) return { success: false, details: `No hay datos para ${name}` };
      return { success: true, details: '', objects: payload.encodePayload(text) };
    },
    fixtures,
    shared,
    log,
    payload,
    request: entry,
  };
}

// A request body past this size is kept in the record as its size and SHA-256 (and those of its
// decoded upload), so that a test that sends hundreds of megabytes does not read them back.
const LARGE_BODY = 4 * 1024 * 1024;
const sha256 = (text) => require('crypto').createHash('sha256').update(text, 'utf8').digest('hex');

function keepLargeAsSummary(entry) {
  if (typeof entry.body !== 'string' || entry.body.length <= LARGE_BODY) return;
  entry.bodyBytes = Buffer.byteLength(entry.body);
  entry.body = `(${entry.bodyBytes} bytes, not kept)`;
  const large = (value) => typeof value === 'string' && value.length > LARGE_BODY / 2;
  if (entry.params) for (const k of Object.keys(entry.params)) if (large(entry.params[k])) entry.params[k] = '(not kept)';
  if (entry.paramList) for (const p of entry.paramList) if (large(p.value)) p.value = '(not kept)';
  if (typeof entry.decoded === 'string') {
    entry.decodedBytes = Buffer.byteLength(entry.decoded);
    entry.decodedSha256 = sha256(entry.decoded);
    if (large(entry.decoded)) entry.decoded = '(not kept)';
  }
}

async function handleSoap(req, res, urlPath, raw) {
  const kept = {};
  try {
    await answerSoap(req, res, urlPath, raw, kept);
  } finally {
    if (kept.entry) keepLargeAsSummary(kept.entry);
  }
}

// Answers one SOAP request; its record goes to kept.entry.
async function answerSoap(req, res, urlPath, raw, kept) {
  const { service, dir } = serviceOf(urlPath);
  const text = raw.toString('utf8');
  res.soapAction = req.headers.soapaction || '';
  const entry = {
    seq: ++sequence,
    time: new Date().toISOString(),
    httpMethod: req.method,
    path: urlPath,
    service,
    headers: req.headers,
    body: text,
  };
  requests.push(entry);
  kept.entry = entry;

  let parsed;
  try {
    parsed = soap.readRequest(text);
  } catch (e) {
    entry.parseError = String(e.message || e);
    return send(res, 400, soap.faultResponse(`Bad request: ${entry.parseError}`, 'soap:Client'));
  }
  Object.assign(entry, {
    operation: parsed.method,
    style: parsed.style,
    namespace: parsed.namespace,
    soapAction: req.headers.soapaction,
    params: parsed.params,
    paramList: parsed.paramList,
    envelope: parsed.envelope,
  });

  // Where the service publishes itself: the command and init services under the address the client
  // used, the upload-info service under its fixed namespace.
  const expectedNs = service === 'upload' ? config.UPLOAD_INFO_NAMESPACE : `http://${req.headers.host}${dir}`;
  const answer = (result, resultElement) => {
    entry.response = { status: 200, success: result.success };
    send(res, 200, soap.resultResponse(parsed.method, expectedNs, result, resultElement));
  };

  if (parsed.method === 'UploadEntityCompressed') {
    entry.entityName = parsed.params.entityName;
    res.entityName = entry.entityName;
    try {
      entry.decoded = payload.decodeUpload(parsed.params.encodedCompressedCSV);
    } catch (e) {
      entry.decodeError = String(e.message || e);
    }
  }

  const keys = [parsed.method, '*'];
  if (entry.entityName) keys.unshift(`${parsed.method}:${entry.entityName}`);
  const m = takeMisbehaviour(keys);
  if (m) {
    entry.misbehaviour = m.mode;
    if (await misbehave(m, res, answer, { method: parsed.method, namespace: expectedNs })) return;
  }

  const fault = (status, message) => {
    entry.response = { status, fault: message };
    send(res, status, soap.faultResponse(message, 'soap:Client'));
  };
  if (!service) return fault(404, `No service at ${urlPath}`);
  if (parsed.namespace !== expectedNs) return fault(500, `Namespace ${parsed.namespace} is not ${expectedNs}`);
  const expectedAction = expectedNs + parsed.method;
  if (req.headers.soapaction !== expectedAction)
    return fault(500, `Server did not recognize the value of HTTP Header SOAPAction: ${req.headers.soapaction}.`);

  const ctx = handlerContext(entry);
  const reqInfo = { ...parsed, service, headers: req.headers, body: text, entityName: entry.entityName, decoded: entry.decoded };
  try {
    let result;
    if (parsed.method === 'UploadEntityCompressed' && service === 'command') {
      const ent = registry.entities.get(entry.entityName);
      if (entry.decodeError) result = ctx.fail(`No fue posible leer el contenido: ${entry.decodeError}`);
      else if (!ent) result = ctx.fail(`Entidad desconocida: ${entry.entityName}`);
      else result = await ent.handler(reqInfo, ctx);
    } else {
      const op = registry.operations.get(`${service}:${parsed.method}`);
      if (op) result = await op.handler(reqInfo, ctx);
      else if (service === 'init' && fixtures.has(parsed.method)) result = ctx.catalogue(parsed.method);
      else return fault(500, `Server did not recognize the method ${parsed.method}.`);
    }
    if (result && result.raw) {
      entry.response = { status: result.status || 200 };
      return send(res, result.status || 200, result.body || '', result.contentType);
    }
    answer(result || ctx.ok(), result && result.resultElement);
  } catch (e) {
    logError('handler error', parsed.method, e && e.stack);
    entry.response = { status: 500, fault: String(e.message || e) };
    send(res, 500, soap.faultResponse(String(e.message || e)));
  }
}

// ---- control ---------------------------------------------------------------------------------
async function handleControl(req, res, urlPath, url, raw) {
  const name = urlPath.slice('/__control/'.length);
  let body = {};
  if (raw.length) {
    try {
      body = JSON.parse(raw.toString('utf8'));
    } catch (e) {
      return sendJson(res, 400, { error: `bad JSON: ${e.message}` });
    }
  }
  try {
    if (name === 'requests' && req.method === 'GET') {
      const op = url.searchParams.get('operation');
      return sendJson(res, 200, op ? requests.filter((r) => r.operation === op || `${r.operation}:${r.entityName}` === op) : requests);
    }
    if (name === 'reset' && req.method === 'POST') {
      requests = [];
      misbehaviours.clear();
      fixtures.reset();
      registry.reset();
      push.reset();
      return sendJson(res, 200, { ok: true });
    }
    if (name === 'misbehave' && req.method === 'POST') {
      if (body.clear) misbehaviours.clear();
      else if (!body.operation) return sendJson(res, 400, { error: 'misbehave needs an operation' });
      else if (!body.mode || body.mode === 'none') misbehaviours.delete(body.operation);
      else misbehaviours.set(body.operation, { ...body });
      return sendJson(res, 200, { ok: true });
    }
    if (name === 'fixture' && req.method === 'POST') {
      fixtures.set(body);
      return sendJson(res, 200, { ok: true });
    }
    if (name === 'health') return sendJson(res, 200, { ok: true });
    const route = registry.controls.get(name);
    if (route) return sendJson(res, 200, (await route.handler(body, { fixtures, shared, log, method: req.method, url })) ?? { ok: true });
    return sendJson(res, 404, { error: `no control route ${name}` });
  } catch (e) {
    return sendJson(res, 400, { error: String(e.message || e) });
  }
}

// ---- plain POSTs (not SOAP) ----------------------------------------------------------------------
async function handlePost(req, res, urlPath, url, raw, route) {
  const entry = { seq: ++sequence, time: new Date().toISOString(), httpMethod: 'POST', path: urlPath, operation: route.name, headers: req.headers, body: raw.toString('utf8') };
  requests.push(entry);
  const m = takeMisbehaviour([route.name]);
  if (m) {
    entry.misbehaviour = m.mode;
    if (m.mode === 'reply') return send(res, m.status || 200, m.body || '', m.contentType || 'text/plain; charset=utf-8');
    if (await misbehave(m, res)) return;
  }
  const answer = (await route.handler({ url, headers: req.headers, body: entry.body }, { fixtures, shared, log })) || {};
  entry.response = { status: answer.status || 200 };
  return send(res, answer.status || 200, answer.body || '', answer.contentType || 'application/json; charset=utf-8');
}

// ---- plain GETs ------------------------------------------------------------------------------
async function handleGet(req, res, urlPath, url) {
  const getRoute = registry.gets.get(urlPath);
  const key = urlPath === '/' ? 'connectivity' : urlPath === config.TERMS_PATH ? 'terms' : getRoute ? getRoute.name : null;
  const entry = { seq: ++sequence, time: new Date().toISOString(), httpMethod: 'GET', path: urlPath, query: url ? url.search : '', operation: key, headers: req.headers, body: '' };
  requests.push(entry);
  const m = key ? takeMisbehaviour([key]) : null;
  if (m) {
    entry.misbehaviour = m.mode;
    if (m.mode === 'reply') return send(res, m.status || 200, m.body || '', m.contentType || 'text/plain; charset=utf-8');
    if (await misbehave(m, res)) return;
  }
  if (getRoute) {
    const answer = (await getRoute.handler({ url, headers: req.headers }, { fixtures, shared, log })) || {};
    return send(res, answer.status || 200, answer.body || '', answer.contentType || 'application/octet-stream');
  }
  if (key === 'connectivity') return send(res, 200, 'OK', 'text/plain; charset=utf-8');
  if (key === 'terms') {
    const terms = fixtures.rawText('terms');
    if (terms !== undefined) return send(res, 200, terms, 'text/plain; charset=utf-8');
  }
  send(res, 404, 'Not found', 'text/plain; charset=utf-8');
}

async function route(req, res) {
  const url = new URL(req.url, 'http://standin');
  const urlPath = url.pathname;
  logRequest(req, res, urlPath);
  const raw = await readBody(req);
  if (urlPath.startsWith('/__control/')) return handleControl(req, res, urlPath, url, raw);
  if (req.method === 'POST' && registry.posts.has(urlPath)) return handlePost(req, res, urlPath, url, raw, registry.posts.get(urlPath));
  if (req.method === 'POST') return handleSoap(req, res, urlPath, raw);
  if (req.method === 'GET') return handleGet(req, res, urlPath, url);
  send(res, 405, 'Method not allowed', 'text/plain; charset=utf-8');
}

// ---- start -----------------------------------------------------------------------------------
async function main() {
  const modules = registry.loadModules(path.join(__dirname, 'services'));
  const server = http.createServer((req, res) => {
    route(req, res).catch((e) => {
      logError('request failed', e && e.stack);
      send(res, 500, soap.faultResponse(String(e.message || e)));
    });
  });
  server.keepAliveTimeout = 65000;
  server.headersTimeout = 66000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(args.port, args.host, resolve);
  });
  const pushLink = await push.start({ port: args.pushPort, host: args.host, shared, log, fixtures });
  log(`services: ${modules.join(', ')}`);
  process.stdout.write(`READY ${server.address().port} ${pushLink.port}\n`);

  const stop = async () => {
    server.closeAllConnections();
    server.close();
    await pushLink.close().catch(() => {});
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (args.watchStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
