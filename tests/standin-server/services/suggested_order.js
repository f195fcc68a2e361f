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
// A form without an answer has no configuration; a customer without an order gets no products.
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
    return ctx.ok(JSON.stringify({ formId: Number(formId) || 0, hasConfiguration: false }), '');
  });

  svc.operation('init', 'GetSuggestedOrder', (req, ctx) => {
    const customer = req.params.customerPOSId || '';
    const objects = orders.get(customer);
    if (objects !== undefined) return ctx.ok(objects, '');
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
