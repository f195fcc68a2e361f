'use strict';
// SOAP 1.1 envelopes: reading the client's requests (both styles) and writing the server's
// answers the way an ASMX service does (soap: prefix, default namespace on the method element).
const sax = require('sax');

const SOAP_ENV = 'http://schemas.xmlsoap.org/soap/envelope/';
const XSI = 'http://www.w3.org/2001/XMLSchema-instance';
const XSD = 'http://www.w3.org/2001/XMLSchema';

// Parses XML into a tree of {name, prefix, local, uri, attributes, ns, children, text}.
function parseXml(text) {
  const parser = sax.parser(true, { xmlns: true, trim: false, normalize: false });
  let root = null;
  const stack = [];
  let error = null;
  parser.onerror = (e) => {
    if (!error) error = e;
    parser.error = null;
    parser.resume();
  };
  parser.onopentag = (tag) => {
    const attributes = [];
    for (const a of Object.values(tag.attributes)) attributes.push({ name: a.name, value: a.value, uri: a.uri });
    const el = { name: tag.name, prefix: tag.prefix, local: tag.local, uri: tag.uri, attributes, ns: tag.ns, children: [], text: '' };
    if (stack.length) stack[stack.length - 1].children.push(el);
    else root = el;
    stack.push(el);
  };
  parser.onclosetag = () => stack.pop();
  parser.ontext = (t) => { if (stack.length) stack[stack.length - 1].text += t; };
  parser.oncdata = (t) => { if (stack.length) stack[stack.length - 1].text += t; };
  parser.write(text).close();
  if (error) throw new Error(String(error.message || error).split('\n')[0]);
  if (!root) throw new Error('no root element');
  return root;
}

// The request as the client wrote it: style, method, namespace and the arguments in order.
function readRequest(body) {
  const root = parseXml(body);
  if (root.local !== 'Envelope' || root.uri !== SOAP_ENV) throw new Error(`root is ${root.name}, not a SOAP 1.1 envelope`);
  const elements = root.children;
  const bodyEl = elements.find((c) => c.local === 'Body' && c.uri === SOAP_ENV);
  if (!bodyEl) throw new Error('envelope without a Body');
  if (bodyEl.children.length !== 1) throw new Error(`Body holds ${bodyEl.children.length} elements, expected 1`);
  const methodEl = bodyEl.children[0];
  const params = {};
  const paramList = [];
  for (const c of methodEl.children) {
    params[c.local] = c.text;
    paramList.push({ name: c.name, local: c.local, uri: c.uri, value: c.text });
  }
  return {
    style: root.prefix === 'soapenv' ? 'prefixed' : root.prefix === 'soap' ? 'default' : 'other',
    envelope: {
      name: root.name,
      namespaces: root.attributes.filter((a) => a.name === 'xmlns' || a.name.startsWith('xmlns:')).map((a) => [a.name, a.value]),
      children: elements.map((c) => c.name),
      header: elements.find((c) => c.local === 'Header' && c.uri === SOAP_ENV) ? true : false,
    },
    bodyName: bodyEl.name,
    methodElement: methodEl.name,
    method: methodEl.local,
    namespace: methodEl.uri,
    params,
    paramList,
  };
}

function escapeXml(s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&apos;');
}

function envelope(inner) {
  return `<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="${SOAP_ENV}" xmlns:xsi="${XSI}" xmlns:xsd="${XSD}"><soap:Body>${inner}</soap:Body></soap:Envelope>`;
}

function optional(name, value) {
  if (value === undefined || value === null) return '';
  if (value === '') return `<${name} />`;
  return `<${name}>${escapeXml(value)}</${name}>`;
}

// The usual answer: <M Response><M Result><Success/><Details/><Objects/></...>
function resultResponse(method, namespace, result, resultElement) {
  const r = result || {};
  const success = typeof r.success === 'string' ? r.success : r.success ? 'true' : 'false';
  const inner = `<Success>${escapeXml(success)}</Success>` + optional('Details', r.details) + optional('Objects', r.objects);
  const resultName = resultElement || `${method}Result`;
  return envelope(`<${method}Response xmlns="${escapeXml(namespace)}"><${resultName}>${inner}</${resultName}></${method}Response>`);
}

function faultResponse(faultstring, faultcode = 'soap:Server') {
  return envelope(`<soap:Fault><faultcode>${escapeXml(faultcode)}</faultcode><faultstring>${escapeXml(faultstring)}</faultstring><detail /></soap:Fault>`);
}

module.exports = { SOAP_ENV, XSI, XSD, parseXml, readRequest, escapeXml, envelope, resultResponse, faultResponse };
