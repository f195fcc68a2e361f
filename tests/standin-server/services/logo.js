'use strict';
// The company logo page ("forms/CompanyLogo.aspx?id=<companyId>"): the picture of a known company
// (fixtures/company_logo.png for DEMO-0042), 404 for any other id. A test can give a company
// another picture with POST /__control/logo {companyId, bodyBase64, contentType} (until reset).
const fs = require('fs');
const path = require('path');

const DEMO_COMPANY = 'DEMO-0042';

module.exports = function register(svc) {
  const logos = new Map(); // companyId -> {body, contentType}
  const reset = () => {
    logos.clear();
    logos.set(DEMO_COMPANY, {
      body: fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'company_logo.png')),
      contentType: 'image/png',
    });
  };
  reset();
  svc.onReset(reset);

  svc.get('/forms/CompanyLogo.aspx', 'companyLogo', ({ url }) => {
    const logo = logos.get(url.searchParams.get('id') || '');
    if (!logo) return { status: 404, body: 'Not found', contentType: 'text/plain; charset=utf-8' };
    return { status: 200, body: logo.body, contentType: logo.contentType };
  });

  svc.control('logo', (body) => {
    if (!body || typeof body.companyId !== 'string') throw new Error('logo needs a companyId');
    if (body.remove) logos.delete(body.companyId);
    else logos.set(body.companyId, { body: Buffer.from(body.bodyBase64 || '', 'base64'), contentType: body.contentType || 'image/png' });
    return { ok: true };
  });
};
