'use strict';
// Login ("loginWithGCM_DeviceID" upload) and the owner preferences ("RetrieveOwnerV3").
// Accounts come from fixtures/accounts.json. A device is associated with an account by its
// successful login (or by the account's "devices" list); the owner list of a device that is not
// associated carries "Este dispositivo no esta asociado!" as its item 0.
// With a data directory the associations are kept in its "devices.json", so that a restarted
// server still knows the devices that logged in before.
const fs = require('fs');
const path = require('path');

const NOT_ASSOCIATED = 'Este dispositivo no esta asociado!';

module.exports = function register(svc) {
  const devices = new Map(); // device id -> account
  const file = svc.dataDir ? path.join(svc.dataDir, 'devices.json') : null;
  if (file && fs.existsSync(file)) {
    try {
      for (const [id, account] of Object.entries(JSON.parse(fs.readFileSync(file, 'utf8')))) devices.set(id, account);
    } catch (e) {
      svc.log(`devices.json unreadable, starting without registrations: ${e.message}`);
    }
  }
  const save = () => {
    if (!file) return;
    // Written aside and renamed, so that a killed server never leaves half a file.
    const tmp = `${file}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify(Object.fromEntries(devices), null, 1), { mode: 0o600 });
    fs.renameSync(tmp, file);
  };
  svc.onReset(() => {
    devices.clear();
    save();
  });
  svc.shared.session = { devices, NOT_ASSOCIATED };

  const accounts = () => svc.fixtures.json('accounts') || [];

  svc.upload('loginWithGCM_DeviceID', (req, ctx) => {
    // Four fields joined by the separator, none after the last.
    const fields = req.decoded.split(svc.payload.SEPARATOR);
    if (fields.length !== 4) return ctx.fail(`Formato de ingreso invalido: ${fields.length} campos`);
    const [email, password, company, registrationId] = fields;
    const account = accounts().find(
      (a) => a.email.toLowerCase() === email.toLowerCase() && a.company.toLowerCase() === company.toLowerCase(),
    );
    if (!account || account.password !== password) return ctx.fail('Usuario o contraseña incorrectos');
    if (account.disabled) return ctx.fail('El usuario se encuentra inactivo');
    devices.set(req.params.imei, { ...account, registrationId });
    save();
    return ctx.ok('', 'Ingreso exitoso');
  });

  svc.operation('init', 'RetrieveOwnerV3', (req, ctx) => {
    const imei = req.params.imei;
    const account = devices.get(imei) || accounts().find((a) => (a.devices || []).includes(imei));
    const name = account ? account.owner || 'RetrieveOwnerV3' : 'RetrieveOwnerV3';
    const text = svc.fixtures.text(name);
    if (text === undefined) return ctx.fail(`No hay preferencias para ${name}`);
    if (account) return ctx.ok(svc.payload.encodePayload(text));
    const items = text.split(svc.payload.SEPARATOR);
    items[0] = NOT_ASSOCIATED;
    return ctx.ok(svc.payload.encodePayload(items.join(svc.payload.SEPARATOR)));
  });
};
