'use strict';
// Forms: the form catalogues ("ListForms", "ListFormsLinks" from fixtures, served as catalogues by
// the init service), the single refreshes "GetForm" and "GetFormLink", and the upload of filled
// forms ("formInstanceV5").
//
// Filled forms are kept by their unique id, as the company server does: a record sent again with
// the same unique id (a client that gave up waiting and tried again) replaces the first copy and
// never makes a second form. POST /__control/formInstances answers what was received:
// { instances: [{uniqueId, ..., receipts}], receipts: [{uniqueId, localId, seq}] }.

const FIELDS = [
  'uniqueId', 'formVersion', 'formName', 'formLinkId', 'personId', 'latitude', 'longitude',
  'formId', 'localId', 'fixed', 'xml', 'mockFlag', 'provider',
];
const INTEGER = /^-?\d+$/;
const REAL = /^-?\d+\.\d+(e[+-]?\d+)?$/; // always with a fraction: "0.0", "4.61"

// The thirteen fields of one record, or the reason it is refused.
function decodeFormInstance(text, payload) {
  if (!text.endsWith(payload.SEPARATOR)) return { error: 'El registro no termina con el separador' };
  const items = payload.splitFields(text);
  if (items.length !== FIELDS.length) return { error: `El registro tiene ${items.length} campos, se esperaban ${FIELDS.length}` };
  const record = {};
  FIELDS.forEach((name, i) => { record[name] = items[i]; });
  for (const name of ['formVersion', 'formLinkId', 'personId', 'formId', 'localId']) {
    if (!INTEGER.test(record[name])) return { error: `Campo ${name} no es entero: ${record[name]}` };
  }
  for (const name of ['latitude', 'longitude']) {
    if (!REAL.test(record[name])) return { error: `Campo ${name} no es decimal: ${record[name]}` };
  }
  if (record.fixed !== '-1') return { error: `Campo fijo inesperado: ${record.fixed}` };
  if (record.mockFlag !== 'true' && record.mockFlag !== 'false') return { error: `Indicador de ubicacion simulada invalido: ${record.mockFlag}` };
  if (!record.uniqueId) return { error: 'Formulario sin identificador unico' };
  if (!record.xml.trim()) return { error: 'Formulario sin contenido' };
  return { record };
}

module.exports = function register(svc) {
  const instances = new Map(); // uniqueId -> record with its number of receipts
  let receipts = []; // every accepted record, in arrival order
  svc.onReset(() => {
    instances.clear();
    receipts = [];
  });

  svc.upload('formInstanceV5', (req, ctx) => {
    const { record, error } = decodeFormInstance(req.decoded, svc.payload);
    if (error) return ctx.fail(error);
    const previous = instances.get(record.uniqueId);
    instances.set(record.uniqueId, { ...record, receipts: previous ? previous.receipts + 1 : 1 });
    receipts.push({ uniqueId: record.uniqueId, localId: record.localId, seq: ctx.request.seq });
    return ctx.ok('', 'Formulario recibido');
  });

  svc.control('formInstances', () => ({ instances: [...instances.values()], receipts }));

  // One record of a catalogue fixture by its id field, sent as the plain record text in Details.
  const single = (fixture, width, matches) => (req, ctx) => {
    const text = svc.fixtures.text(fixture);
    if (text === undefined) return ctx.fail(`No hay datos para ${fixture}`);
    const record = svc.payload.splitRecords(text, width).find(matches(req.params));
    if (!record) return ctx.fail('No se encontro el registro solicitado');
    return ctx.ok('', svc.payload.joinRecords([record]));
  };
  // A form is asked for by its id; the stored versions share its original id.
  svc.operation('command', 'GetForm', single('ListForms', 12, (p) => (r) => r[0] === p.formId || r[11] === p.formId));
  svc.operation('command', 'GetFormLink', single('ListFormsLinks', 13, (p) => (r) => r[0] === p.formLinkId));
};

module.exports.decodeFormInstance = decodeFormInstance;
module.exports.FIELDS = FIELDS;
