'use strict';
// Records sent by the "importEntity" mobile actions: the upload-info service's
// "UploadEncodedString" with a token and one XML text. Each is kept, in arrival order;
// POST /__control/importEntities answers { imports: [{token, xml, seq}] }.
module.exports = function register(svc) {
  let imports = [];
  svc.onReset(() => {
    imports = [];
  });

  svc.operation('upload', 'UploadEncodedString', (req, ctx) => {
    const token = req.params.token || '';
    const xml = req.params.xml || '';
    if (!token) return { ...ctx.fail('Token vacio'), resultElement: 'UploadEncodedStringResult' };
    imports.push({ token, xml, seq: ctx.request.seq });
    return { ...ctx.ok('', 'Registro importado'), resultElement: 'UploadEncodedStringResult' };
  });

  svc.control('importEntities', () => ({ imports }));
};
