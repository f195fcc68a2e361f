'use strict';
// A people catalogue ("GetPeople", 9 fields a record) of any size, made on demand in the server's
// wire form instead of being kept in the repository:
//   POST /__control/catalogue/people {megabytes} -> {records, bytes, payloadBytes}
// makes records until the decompressed text reaches that many MiB (person ids from 100001 on, the
// texts of the usual fixture with the id in them), and answers "GetPeople" with it until reset.
// {megabytes: 0} goes back to the fixture.
const payload = require('../lib/payload');

module.exports = function register(svc) {
  let generated = null; // {objects, records, bytes}
  svc.onReset(() => {
    generated = null;
  });

  const NAMES = ['Laura Gómez', 'Andrés Rojas', 'Camila Herrera', 'Julián Ortiz', 'Sofía Martínez'];
  const TITLES = ['Asesora comercial', 'Supervisor de zona', 'Mercaderista', 'Jefe de ventas'];

  svc.control('catalogue/people', (body) => {
    const target = Math.floor(Number(body.megabytes || 0) * 1024 * 1024);
    if (!(target > 0)) {
      generated = null;
      return { records: 0, bytes: 0, payloadBytes: 0 };
    }
    const SEP = payload.SEPARATOR;
    const parts = [];
    let bytes = 0;
    let records = 0;
    while (bytes < target) {
      const id = 100001 + records;
      const record =
        [
          String(id),
          `${NAMES[id % NAMES.length]} ${id}`,
          TITLES[id % TITLES.length],
          `+5730${String(id).padStart(8, '0')}`,
          `601${String(id % 10000000).padStart(7, '0')}`,
          `persona.${id}@pelmo.co`,
          '',
          `EMP-${id}`,
          `http://127.0.0.1:8480/images/people/${id}.jpg`,
        ].join(SEP) + SEP;
      parts.push(record);
      bytes += Buffer.byteLength(record, 'utf8');
      records += 1;
    }
    const objects = payload.encodePayload(parts.join(''));
    generated = { objects, records, bytes };
    return { records, bytes, payloadBytes: objects.length };
  });

  svc.operation('init', 'GetPeople', (req, ctx) =>
    generated ? ctx.ok(generated.objects, '') : ctx.catalogue('GetPeople'),
  );
};
