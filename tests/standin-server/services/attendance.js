'use strict';
// Attendance, location and battery reports. Every upload is one record; it is decoded into the
// fields of its record and kept for the tests (POST /__control/attendance/records). A record with
// another number of fields, or a number field that does not read as one, is refused. A test can
// make the server refuse the n-th upload of an entity (POST /__control/attendance/refuse).

const INT = /^-?\d+$/;
const REAL = /^-?\d+(\.\d+)?([eE][-+]?\d+)?$/;

const RECORDS = {
  AttendanceV2: [
    ['comment'], ['socialGroupId', INT], ['attendanceStatusId', INT],
    ['latitude', REAL], ['longitude', REAL], ['timeStamp'],
  ],
  GeolocateV2: [
    ['comment'], ['socialGroupId', INT], ['posId', INT],
    ['latitude', REAL], ['longitude', REAL], ['address'],
  ],
  GPSLocationV3: [
    ['time', /^\d{4}\.\d{2}\.\d{2}\.\d{2}\.\d{2}\.\d{2}\.\d{3}$/], ['latitude', REAL], ['longitude', REAL],
    ['accuracy', REAL], ['unused1', /^$/], ['mockLocation', /^No$/], ['unused2', /^$/],
  ],
  BatteryLevelAndLocationServices: [['personId', INT], ['batteryLevel', REAL], ['locationServices', /^1$/]],
};

module.exports = function register(svc) {
  let received = []; // {entity, imei, fields, accepted}
  let refusals = []; // {entity, nth, details}
  const counts = {};

  svc.onReset(() => {
    received = [];
    refusals = [];
    for (const k of Object.keys(counts)) delete counts[k];
  });

  for (const [entity, layout] of Object.entries(RECORDS)) {
    svc.upload(entity, (req, ctx) => {
      counts[entity] = (counts[entity] || 0) + 1;
      const items = ctx.payload.splitFields(req.decoded);
      const entry = { entity, imei: req.params.imei, raw: req.decoded, fields: null, accepted: false };
      received.push(entry);
      if (items.length !== layout.length || !req.decoded.endsWith(ctx.payload.SEPARATOR)) {
        return ctx.fail(`Registro ${entity} con ${items.length} campos; se esperaban ${layout.length}`);
      }
      const fields = {};
      for (let i = 0; i < layout.length; i++) {
        const [name, pattern] = layout[i];
        if (pattern && !pattern.test(items[i])) return ctx.fail(`Campo inválido en ${entity}: ${name}`);
        fields[name] = items[i];
      }
      entry.fields = fields;
      const refusal = refusals.find((r) => r.entity === entity && r.nth === counts[entity]);
      if (refusal) return ctx.fail(refusal.details);
      entry.accepted = true;
      return ctx.ok('', 'OK');
    });
  }

  // {entity?} -> {records: [{entity, imei, raw, fields, accepted}]} in arrival order.
  svc.control('attendance/records', async (body) => ({
    records: received.filter((r) => !body || !body.entity || r.entity === body.entity),
  }));

  // {entity, nth, details}: the nth upload of the entity (counted from the last reset) is refused.
  svc.control('attendance/refuse', async (body) => {
    refusals.push({ entity: body.entity, nth: Number(body.nth), details: String(body.details || 'Rechazado') });
    return { ok: true };
  });
};
