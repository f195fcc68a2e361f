'use strict';
// Control routes of the push link (push.js) and the uploads by which the client answers pushes:
//   POST /__control/push/send {entity, id} (or {data}: any event data as it stands) -> {sent}
//   POST /__control/push/status -> {listening, connected, connects, disconnects, registrations, ...}
//   POST /__control/push/stop, /__control/push/start {pingInterval, pingTimeout}
//   POST /__control/push/silent {on}
//   POST /__control/push/dropOnConnect {on}, /__control/push/openPacket {pingInterval, pingTimeout},
//   POST /__control/push/sendLarge {entity, id, bytes}, /__control/push/disconnectAll
//   POST /__control/push/queue {data, largeBytes}: a message kept pending until confirmed, sent
//   again on every "requestPendingMessagesToProcess"; {list: [data, ...]} queues many at once
//   POST /__control/push/hold {id, on}: a pending message is sent to nobody until held off
// Uploads: "confirm_socketio_msg" (the acknowledged message id, no longer pending),
// "requestPendingMessagesToProcess" (the pending messages are sent again), "phoneIsOnline",
// "sqlQueryResults", "xmlTable", "returnCoordinatesFromAddress". Each is accepted and kept in the
// request record; a test reads them with GET /__control/requests. An "xmlTable" record also gets
// `xmlTable`: {requestId, stamp, endsWithSeparator, jsonBytes, jsonSha256 (of the table's JSON
// text, UTF-8), tableName, rows, formXmlSha256 (of the rows' formXML texts one after another)},
// which stays when a large body is kept only as its size and hash.
const crypto = require('crypto');
const push = require('../push');

// request id, separator, time stamp, separator, the table's JSON, separator.
function tableSummary(text, sep) {
  const sha256 = () => crypto.createHash('sha256');
  const first = text.indexOf(sep);
  const second = text.indexOf(sep, first + sep.length);
  const endsWithSeparator = text.endsWith(sep);
  const json = text.slice(second + sep.length, endsWithSeparator ? text.length - sep.length : text.length);
  const out = {
    requestId: text.slice(0, first),
    stamp: text.slice(first + sep.length, second),
    endsWithSeparator,
    jsonBytes: Buffer.byteLength(json),
    jsonSha256: sha256().update(json, 'utf8').digest('hex'),
  };
  try {
    const table = JSON.parse(json);
    out.tableName = table.tableName;
    out.rows = table.data.length;
    const forms = sha256();
    for (const row of table.data) if (typeof row.formXML === 'string') forms.update(row.formXML, 'utf8');
    out.formXmlSha256 = forms.digest('hex');
  } catch (e) {
    out.jsonError = String(e.message || e);
  }
  return out;
}

module.exports = function register(svc) {
  svc.control('push/send', (body) => push.api.send(body.data !== undefined ? body.data : { entity: body.entity, id: body.id }));
  svc.control('push/status', () => push.api.status());
  svc.control('push/stop', () => push.api.stop());
  svc.control('push/start', (body) => push.api.start(body || {}));
  svc.control('push/silent', (body) => push.api.setSilent(body.on !== false));
  svc.control('push/dropOnConnect', (body) => push.api.setDropOnConnect(body.on !== false));
  svc.control('push/openPacket', (body) => push.api.sendOpenPacket(body || {}));
  svc.control('push/sendLarge', (body) => push.api.sendLarge(body || {}));
  svc.control('push/disconnectAll', () => push.api.disconnectAll());
  svc.control('push/queue', (body) => push.api.queue(body || {}));
  svc.control('push/hold', (body) => push.api.hold(body || {}));

  svc.upload('confirm_socketio_msg', (req, ctx) => {
    push.api.confirm(req.decoded);
    return ctx.ok('', 'OK');
  });
  svc.upload('requestPendingMessagesToProcess', (req, ctx) => {
    push.api.resendPending();
    return ctx.ok('', 'OK');
  });
  svc.upload('xmlTable', (req, ctx) => {
    ctx.request.xmlTable = tableSummary(req.decoded, ctx.payload.SEPARATOR);
    return ctx.ok('', 'OK');
  });
  for (const entity of [
    'phoneIsOnline',
    'sqlQueryResults',
    'returnCoordinatesFromAddress',
  ]) {
    svc.upload(entity, (req, ctx) => ctx.ok('', 'OK'));
  }
};
