'use strict';
// The user's custom report page ("customReport" of the owner preferences, with "pId=<personId>"
// appended): GET /reportes/ventas.aspx answers a small sales page, or the page a test set with
// POST /__control/report {html} (until reset). Every request lands in the request record as
// operation `report`.
const DEFAULT_PAGE =
  '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Ventas</title></head>' +
  '<body><h1>Ventas del mes</h1><table><tr><td>Norte</td><td>1.250.000</td></tr></table></body></html>';

module.exports = function register(svc) {
  let page = null;
  svc.onReset(() => {
    page = null;
  });

  svc.get('/reportes/ventas.aspx', 'report', () => ({
    status: 200,
    body: page || DEFAULT_PAGE,
    contentType: 'text/html; charset=utf-8',
  }));

  svc.control('report', (body) => {
    page = body && typeof body.html === 'string' ? body.html : null;
    return { ok: true };
  });
};
