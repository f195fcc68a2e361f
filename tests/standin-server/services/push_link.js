'use strict';
// Control routes of the push link (push.js) and the uploads by which the client answers pushes:
//   POST /__control/push/send {entity, id} (or {data}: any event data as it stands) -> {sent}
//   POST /__control/push/status -> {listening, connected, connects, disconnects, registrations, ...}
//   POST /__control/push/stop, /__control/push/start {pingInterval, pingTimeout}
//   POST /__control/push/silent {on}
//   POST /__control/push/dropOnConnect {on}, /__control/push/openPacket {pingInterval, pingTimeout},
//   POST /__control/push/sendLarge {entity, id, bytes}, /__control/push/disconnectAll
//   POST /__control/push/queue {data, largeBytes}: a message kept pending until confirmed, sent
//   again on every "requestPendingMessagesToProcess"
// Uploads: "confirm_socketio_msg" (the acknowledged message id, no longer pending),
// "requestPendingMessagesToProcess" (the pending messages are sent again), "phoneIsOnline",
// "sqlQueryResults", "xmlTable", "returnCoordinatesFromAddress". Each is accepted and kept in the
// request record; a test reads them with GET /__control/requests.
const push = require('../push');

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

  svc.upload('confirm_socketio_msg', (req, ctx) => {
    push.api.confirm(req.decoded);
    return ctx.ok('', 'OK');
  });
  svc.upload('requestPendingMessagesToProcess', (req, ctx) => {
    push.api.resendPending();
    return ctx.ok('', 'OK');
  });
  for (const entity of [
    'phoneIsOnline',
    'sqlQueryResults',
    'xmlTable',
    'returnCoordinatesFromAddress',
  ]) {
    svc.upload(entity, (req, ctx) => ctx.ok('', 'OK'));
  }
};
