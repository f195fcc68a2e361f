'use strict';
// Suggested orders of the init service: "CheckOrderFormHasConfiguration" (formId) and
// "GetSuggestedOrder" (companyName, customerPOSId). Each answers Success true with one JSON text
// in Objects.
//
// Tests set the answers (kept until reset):
//   POST /__control/suggestedOrder/configuration {formId, hasConfiguration}
//        or {formId, answer: <any JSON value>} / {formId, objects: "<text as it stands>"}
//   POST /__control/suggestedOrder/order {customerPOSId, order: <any JSON value>}
//        or {customerPOSId, objects: "<text as it stands>"}
// Without such an answer the demo company's own come from fixtures/suggestedOrders.json
// ({configuredForms: [formId], orders: {customerPOSId: order}}); any other form has no configuration
// and any other customer gets no products.
module.exports = function register(svc) {
  const configurations = new Map(); // formId text -> Objects text
  const orders = new Map(); // customerPOSId text -> Objects text
  svc.onReset(() => {
    configurations.clear();
    orders.clear();
  });

  const objectsOf = (body, valueKey) => {
    if (typeof body.objects === 'string') return body.objects;
    return JSON.stringify(body[valueKey]);
  };

  const demo = (ctx) => ctx.fixtures.json('suggestedOrders') || {};

  svc.control('suggestedOrder/configuration', (body) => {
    const formId = String(body.formId);
    if ('answer' in body || 'objects' in body) configurations.set(formId, objectsOf(body, 'answer'));
    else configurations.set(formId, JSON.stringify({ formId: Number(body.formId), hasConfiguration: !!body.hasConfiguration }));
    return { ok: true };
  });

  svc.control('suggestedOrder/order', (body) => {
    orders.set(String(body.customerPOSId), objectsOf(body, 'order'));
    return { ok: true };
  });

  svc.operation('init', 'CheckOrderFormHasConfiguration', (req, ctx) => {
    const formId = req.params.formId || '';
    const objects = configurations.get(formId);
    if (objects !== undefined) return ctx.ok(objects, '');
    const configured = (demo(ctx).configuredForms || []).map(String).includes(formId);
    return ctx.ok(JSON.stringify({ formId: Number(formId) || 0, hasConfiguration: configured }), '');
  });

  svc.operation('init', 'GetSuggestedOrder', (req, ctx) => {
    const customer = req.params.customerPOSId || '';
    const objects = orders.get(customer);
    if (objects !== undefined) return ctx.ok(objects, '');
    const own = (demo(ctx).orders || {})[customer];
    if (own !== undefined) return ctx.ok(JSON.stringify(own), '');
    return ctx.ok(JSON.stringify({
      suggestedOrder: {
        companyName: req.params.companyName || '',
        customerPOSId: Number(customer) || 0,
        tableName: '',
        totalProducts: 0,
        products: [],
      },
    }), '');
  });
};
