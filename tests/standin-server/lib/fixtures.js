'use strict';
// Fixture data: files under fixtures/ and the overrides that tests post at run time.
//   <name>.txt   a record text in wire form: each line holds whole records, every field followed
//                by "!~]"; the line breaks are dropped, and lines that are empty or begin with "//"
//                are comments.
//   <name>.json  any JSON value (accounts, settings of a module...).
const fs = require('fs');
const path = require('path');
const { joinRecords } = require('./payload');

class Fixtures {
  constructor(dir) {
    this.dir = dir;
    this.overrides = new Map();
  }

  reset() {
    this.overrides.clear();
  }

  // body: {name, text} | {name, records: [[field, ...], ...]} | {name, json} | {name, remove: true}
  set(body) {
    if (!body || typeof body.name !== 'string' || !body.name) throw new Error('fixture needs a name');
    if (body.remove) {
      this.overrides.set(body.name, { removed: true });
    } else if (typeof body.text === 'string') {
      this.overrides.set(body.name, { text: body.text });
    } else if (Array.isArray(body.records)) {
      this.overrides.set(body.name, { text: joinRecords(body.records) });
    } else if ('json' in body) {
      this.overrides.set(body.name, { json: body.json });
    } else {
      throw new Error('fixture needs text, records, json or remove');
    }
  }

  file(name, ext) {
    if (!/^[A-Za-z0-9_.-]+$/.test(name)) return null;
    const p = path.join(this.dir, name + ext);
    return fs.existsSync(p) ? p : null;
  }

  has(name) {
    const o = this.overrides.get(name);
    if (o) return !o.removed;
    return !!(this.file(name, '.txt') || this.file(name, '.json'));
  }

  // The wire text of a record fixture, or undefined.
  text(name) {
    const o = this.overrides.get(name);
    if (o) {
      if (o.removed) return undefined;
      if ('text' in o) return o.text;
      if (typeof o.json === 'string') return o.json;
      return undefined;
    }
    const p = this.file(name, '.txt');
    if (!p) return undefined;
    return fs
      .readFileSync(p, 'utf8')
      .split(/\r?\n/)
      .filter((l) => l !== '' && !l.startsWith("//"))
      .join('');
  }

  // A text file as it stands (line breaks kept), or undefined.
  rawText(name) {
    const o = this.overrides.get(name);
    if (o) return o.removed ? undefined : o.text;
    const p = this.file(name, '.txt');
    return p ? fs.readFileSync(p, 'utf8') : undefined;
  }

  // A JSON fixture, or undefined.
  json(name) {
    const o = this.overrides.get(name);
    if (o) {
      if (o.removed) return undefined;
      if ('json' in o) return o.json;
      return JSON.parse(o.text);
    }
    const p = this.file(name, '.json');
    return p ? JSON.parse(fs.readFileSync(p, 'utf8')) : undefined;
  }
}

module.exports = { Fixtures };
