'use strict';
// Replies of a hostile or broken server, for the client's limits (misbehave mode "hostile",
// option "kind"). Each is built without holding what it makes the client receive.
const zlib = require('zlib');
const soap = require('./soap');
const payload = require('./payload');

function resultEnvelope(method, namespace, inner, opts = {}) {
  const prefix = opts.prefix || 'soap';
  const ns = opts.envelopeNamespace || soap.SOAP_ENV;
  return `<?xml version="1.0" encoding="utf-8"?><${prefix}:Envelope xmlns:${prefix}="${ns}"><${prefix}:Body>` +
    `<${method}Response xmlns="${soap.escapeXml(namespace)}"><${method}Result>${inner}</${method}Result></${method}Response>` +
    `</${prefix}:Body></${prefix}:Envelope>`;
}

// A gzip member of `mib` MiB of zeros built from one repeated fully flushed block: megabytes of
// wire, gigabytes once inflated. Its trailer is not checked by a client that stops in time.
function gzipBomb(mib) {
  const block = zlib.deflateRawSync(Buffer.alloc(1 << 20), { finishFlush: zlib.constants.Z_FULL_FLUSH, level: 9 });
  const parts = [Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3])];
  for (let i = 0; i < mib; i++) parts.push(block);
  parts.push(Buffer.from([3, 0])); // final empty block
  const trailer = Buffer.alloc(8);
  trailer.writeUInt32LE((mib * 1048576) >>> 0, 4);
  parts.push(trailer);
  return Buffer.concat(parts);
}

function objectsOf(gzip, announced) {
  const head = Buffer.alloc(4);
  head.writeUInt32LE(announced >>> 0, 0);
  return Buffer.concat([head, gzip]).toString('base64');
}

// Writes `total` bytes of `fill` after `head` and before `tail` to `res` (or a stream in front of
// it), minding back-pressure.
async function stream(res, head, fill, total, tail, pace = 0) {
  res.write(head);
  const chunk = Buffer.alloc(1 << 16, fill);
  let left = total;
  while (left > 0 && !res.destroyed) {
    const n = Math.min(left, chunk.length);
    left -= n;
    if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n)))
      await new Promise((r) => { res.once('drain', r); res.once('close', r); });
    // A network paces what a server sends; loopback alone would not.
    if (pace && left % (1 << 20) < chunk.length) await new Promise((r) => setTimeout(r, pace));
  }
  if (!res.destroyed) res.end(tail);
}

// The envelope around an Objects text written in between.
function hugeParts(ctx) {
  const head = `<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="${soap.SOAP_ENV}"><soap:Body>` +
    `<${ctx.method}Response xmlns="${soap.escapeXml(ctx.namespace)}"><${ctx.method}Result><Success>true</Success><Objects>`;
  const tail = `</Objects></${ctx.method}Result></${ctx.method}Response></soap:Body></soap:Envelope>`;
  return { head, tail };
}

// Answers the request; `ctx` = {method, namespace}.
async function answer(m, res, ctx) {
  const send = (body, headers = {}) => {
    res.writeHead(m.status || 200, { 'Content-Type': 'text/xml; charset=utf-8', ...headers });
    res.end(body);
  };
  const ok = (objects, opts) =>
    resultEnvelope(ctx.method, ctx.namespace, `<Success>true</Success><Details /><Objects>${objects}</Objects>`, opts);
  switch (m.kind) {
    case 'deep': { // elements nested `depth` deep inside the result
      const depth = m.depth || 1000000;
      return send(resultEnvelope(ctx.method, ctx.namespace, '<a>'.repeat(depth) + '</a>'.repeat(depth)));
    }
    case 'bomb': { // gzip bomb; `announced` is the 4-byte length (default: its true size)
      const mib = m.mebibytes || 4095;
      return send(ok(objectsOf(gzipBomb(mib), m.announced !== undefined ? m.announced : mib * 1048576)));
    }
    case 'huge': { // a body of `mebibytes` MiB of base64 text; `announce` sends its Content-Length
      const total = (m.mebibytes || 300) * 1048576;
      const { head, tail } = hugeParts(ctx);
      const headers = { 'Content-Type': 'text/xml; charset=utf-8' };
      if (m.announce) headers['Content-Length'] = Buffer.byteLength(head) + total + Buffer.byteLength(tail);
      res.writeHead(200, headers);
      return stream(res, head, 'A', total, tail, m.paceMs || 0);
    }
    case 'gzip': { // the reply sent gzip-encoded: the result of `text`, or `mebibytes` MiB of base64 text
      res.writeHead(200, { 'Content-Type': 'text/xml; charset=utf-8', 'Content-Encoding': 'gzip' });
      const gz = zlib.createGzip({ level: 9 });
      gz.pipe(res);
      res.on('close', () => gz.destroy());
      if (!m.mebibytes) return gz.end(ok(payload.encodePayload(m.text || '')));
      const { head, tail } = hugeParts(ctx);
      return stream(gz, head, 'A', m.mebibytes * 1048576, tail);
    }
    case 'hugeDetails': { // a refusal whose Details holds `mebibytes` MiB of text
      const head = resultEnvelope(ctx.method, ctx.namespace, '<Success>false</Success><Details>');
      const cut = head.indexOf('</' + ctx.method + 'Result>');
      res.writeHead(200, { 'Content-Type': 'text/xml; charset=utf-8' });
      return stream(res, head.slice(0, cut), 'x', (m.mebibytes || 50) * 1048576, '</Details>' + head.slice(cut), m.paceMs || 0);
    }
    case 'short': { // announces its whole length, sends half of the body, then closes
      const body = Buffer.from(ok(payload.encodePayload(m.text || 'a!~]')));
      res.writeHead(200, { 'Content-Type': 'text/xml; charset=utf-8', 'Content-Length': body.length });
      res.write(body.subarray(0, body.length >> 1));
      setTimeout(() => res.socket && res.socket.destroy(), 50);
      return;
    }
    case 'prefix': // the result under another envelope prefix and namespace
      return send(ok(payload.encodePayload(m.text || ''), { prefix: m.prefix, envelopeNamespace: m.envelopeNamespace }));
    case 'text': // a well-formed result whose payload decodes to `text`
      return send(ok(payload.encodePayload(m.text || '')));
    case 'entities': { // a DOCTYPE declaring one entity of `length` characters, used `count` times in Details
      const length = m.length || 4000;
      const count = m.count || 20000;
      const body = resultEnvelope(ctx.method, ctx.namespace,
        `<Success>true</Success><Details>${'&e;'.repeat(count)}</Details><Objects />`);
      const cut = body.indexOf('?>') + 2;
      return send(body.slice(0, cut) + `<!DOCTYPE soap:Envelope [<!ENTITY e "${'A'.repeat(length)}">]>` + body.slice(cut));
    }
    case 'silent': // accepts and never answers
      return;
    default:
      return send(soap.faultResponse(`unknown hostile kind ${m.kind}`), {});
  }
}

module.exports = { answer, gzipBomb };
