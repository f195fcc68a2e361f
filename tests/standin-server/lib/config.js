'use strict';
// Values the stand-in shares with the client's deployment table (src/core/environments.cpp).
module.exports = {
  // The namespace under which the upload-info service is published (fixed, whatever the host).
  UPLOAD_INFO_NAMESPACE: 'http://pelmo.co/webservices/',
  // Service files and the service each one is.
  SERVICE_FILES: {
    'SecureMobileCommandsManagement.asmx': 'command',
    'uploadInfo.asmx': 'upload',
    'mobile.asmx': 'init',
  },
  TERMS_PATH: '/PrivacyPolicies/F-626-06PoliticadeTratamientodedatosPersonales.txt',
};
