'use strict';
// What the service modules register: SOAP operations, upload entities, control routes, reset hooks.
const fs = require('fs');
const path = require('path');
const payload = require('./payload');

const SERVICES = ['command', 'upload', 'init'];

class Registry {
  constructor({ fixtures, shared, log, dataDir }) {
    this.operations = new Map(); // "service:method" -> {handler, module}
    this.entities = new Map(); // entityName -> {handler, module}
    this.controls = new Map(); // name -> {handler, module}
    this.gets = new Map(); // url path -> {handler, module, name}
    this.posts = new Map(); // url path -> {handler, module, name}: plain (non-SOAP) POSTs
    this.resetHooks = [];
    this.fixtures = fixtures;
    this.shared = shared;
    this.log = log;
    this.dataDir = dataDir || null;
  }

  // The object handed to each module.
  api(moduleName) {
    const self = this;
    const claim = (map, key, what, handler) => {
      if (typeof handler !== 'function') throw new Error(`${moduleName}: ${what} ${key} needs a handler function`);
      const taken = map.get(key);
      if (taken) throw new Error(`${moduleName}: ${what} ${key} is already registered by ${taken.module}`);
      map.set(key, { handler, module: moduleName });
    };
    return {
      operation(service, method, handler) {
        if (!SERVICES.includes(service)) throw new Error(`${moduleName}: unknown service ${service}`);
        claim(self.operations, `${service}:${method}`, 'operation', handler);
      },
      upload(entityName, handler) {
        claim(self.entities, entityName, 'upload entity', handler);
      },
      control(name, handler) {
        claim(self.controls, name, 'control route', handler);
      },
      // A plain GET of the company site; `name` is its operation in the request record and for
      // misbehaviours. The handler returns {status, body, contentType}.
      get(urlPath, name, handler) {
        claim(self.gets, urlPath, 'GET route', handler);
        self.gets.get(urlPath).name = name;
      },
      // A plain POST (JSON or text, not SOAP); the handler gets {url, headers, body} and returns
      // {status, body, contentType}.
      post(urlPath, name, handler) {
        claim(self.posts, urlPath, 'POST route', handler);
        self.posts.get(urlPath).name = name;
      },
      onReset(fn) {
        self.resetHooks.push(fn);
      },
      fixtures: self.fixtures,
      shared: self.shared,
      log: self.log,
      // Where modules keep what must outlive a restart (--data-dir); null keeps everything in memory.
      dataDir: self.dataDir,
      payload,
    };
  }

  loadModules(dir) {
    const files = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
    for (const f of files) {
      const mod = require(path.join(dir, f));
      const register = typeof mod === 'function' ? mod : mod && mod.register;
      if (typeof register !== 'function') throw new Error(`services/${f} exports no register function`);
      register(this.api(f));
    }
    return files;
  }

  reset() {
    for (const fn of this.resetHooks) fn();
  }
}

module.exports = { Registry, SERVICES };
