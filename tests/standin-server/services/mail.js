'use strict';
// The emergency mail service of "Pruebas offline": POST /emergency-email with a JSON body
// {to, subject, body, from, cc, bcc} and a bearer token. Every mail is recorded (operation
// "emergencyEmail" in the request record, and POST /__control/mail/sent lists them) and answered 202.
module.exports = function register(svc) {
  let sent = [];
  svc.onReset(() => {
    sent = [];
  });
  svc.post('/emergency-email', 'emergencyEmail', ({ headers, body }) => {
    let mail;
    try {
      mail = JSON.parse(body);
    } catch (e) {
      return { status: 400, body: JSON.stringify({ error: `bad JSON: ${e.message}` }) };
    }
    sent.push({ ...mail, authorization: headers.authorization || '' });
    svc.log(`emergency mail to ${mail.to}: ${mail.subject}`);
    return { status: 202, body: JSON.stringify({ accepted: true }) };
  });
  svc.control('mail/sent', () => sent);
};
