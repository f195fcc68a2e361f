'use strict';
// The app-version report of the home screen ("updateAppVersionV3"): version and device id, each
// followed by the separator. The last report of each device is kept for whoever asks.
module.exports = function register(svc) {
  const versions = new Map(); // device id -> version
  svc.onReset(() => versions.clear());
  svc.shared.appVersions = versions;

  svc.upload('updateAppVersionV3', (req, ctx) => {
    const fields = ctx.payload.splitFields(req.decoded);
    if (fields.length < 2 || fields[1] !== req.params.imei) return ctx.fail('Reporte de version invalido');
    versions.set(fields[1], fields[0]);
    return ctx.ok('', 'Version registrada');
  });
};
