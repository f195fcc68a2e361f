'use strict';
// Data sources: the list ("ListDataSources"), one definition ("requestDataSourceDefinitionV2") and
// pages of content ("requestDataSourceContentv3"), all from fixtures/datasources.json:
//   [{id, name, tableName, referencesPelmoTable, columnNames, rows: [[value, ...], ...],
//     pageSize (rows a page; default: what the client asks for), failOnPage (a page that always fails)}]
// Tests replace the list with a fixture override named "datasources".
module.exports = function register(svc) {
  const SEP = svc.payload.SEPARATOR;
  const sources = () => svc.fixtures.json('datasources') || [];
  const find = (id) => sources().find((s) => String(s.id) === String(id).trim());

  svc.operation('init', 'ListDataSources', (req, ctx) => {
    const text = sources()
      .map((s) => String(s.id) + SEP)
      .join('');
    return ctx.ok(svc.payload.encodePayload(text));
  });

  svc.upload('requestDataSourceDefinitionV2', (req, ctx) => {
    const s = find(req.decoded);
    if (!s) return ctx.fail(`No existe el origen de datos ${req.decoded}`);
    const items = [s.id, s.name, s.tableName, s.referencesPelmoTable, s.columnNames];
    return ctx.ok('', items.map(String).join(SEP));
  });

  svc.upload('requestDataSourceContentv3', (req, ctx) => {
    const [id, pageText, sizeText] = svc.payload.splitFields(req.decoded);
    const s = find(id);
    if (!s) return ctx.fail(`No existe el origen de datos ${id}`);
    const page = Number(pageText);
    if (!Number.isInteger(page) || page < 0) return ctx.fail(`Pagina invalida: ${pageText}`);
    if (s.failOnPage !== undefined && page === s.failOnPage)
      return ctx.fail(`Error consultando la pagina ${page} de ${s.name}`);
    const size = s.pageSize || Number(sizeText) || 20000;
    const rows = (s.rows || []).slice(page * size, (page + 1) * size);
    if (rows.length === 0) return ctx.ok('');
    const text = rows.map((r) => r.map((v) => String(v) + ',').join('') + SEP).join('');
    return ctx.ok(svc.payload.encodePayload(text));
  });
};
