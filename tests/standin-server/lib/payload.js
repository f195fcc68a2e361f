'use strict';
// Payload codecs of the wire: uploads are base64 of one gzip member; server payloads are base64
// of a 4-byte little-endian length followed by one gzip member.
const zlib = require('zlib');

const SEPARATOR = '!~]';

function decodeUpload(text) {
  const bytes = Buffer.from(String(text || ''), 'base64');
  return zlib.gunzipSync(bytes).toString('utf8');
}

function encodeUpload(text) {
  return zlib.gzipSync(Buffer.from(String(text), 'utf8'), { level: 6 }).toString('base64');
}

function encodePayload(text) {
  const utf8 = Buffer.from(String(text), 'utf8');
  const head = Buffer.alloc(4);
  head.writeUInt32LE(utf8.length, 0);
  return Buffer.concat([head, zlib.gzipSync(utf8)]).toString('base64');
}

function decodePayload(text) {
  const bytes = Buffer.from(String(text || ''), 'base64');
  if (bytes.length < 4) throw new Error('payload shorter than its length prefix');
  const expected = bytes.readUInt32LE(0);
  const out = zlib.gunzipSync(bytes.subarray(4));
  if (out.length !== expected) throw new Error(`length prefix ${expected} but ${out.length} bytes`);
  return out.toString('utf8');
}

// Every field followed by the separator, the last one too.
function joinRecords(records) {
  let out = '';
  for (const record of records) for (const field of record) out += String(field) + SEPARATOR;
  return out;
}

// Fields of a record text: split at every separator, the empty item after the last one dropped.
function splitFields(text) {
  const items = String(text).split(SEPARATOR);
  if (items.length && items[items.length - 1] === '') items.pop();
  return items;
}

function splitRecords(text, width) {
  const items = splitFields(text);
  const records = [];
  for (let i = 0; i + width <= items.length; i += width) records.push(items.slice(i, i + width));
  return records;
}

module.exports = { SEPARATOR, decodeUpload, encodeUpload, encodePayload, decodePayload, joinRecords, splitFields, splitRecords };
