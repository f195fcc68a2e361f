'use strict';
// Visits: the day lists ("ListVisitsWithFillInfoV3"), visits created on the device ("addVisitV2"),
// visit status changes ("changeVisitStatusStateMachineV4") and the actions executed in a visit
// ("ListExecutedActionsForVisit").
//
// Fixtures:
//   visits-MM-dd-yyyy.txt  the day list of one day: records of 14 fields (serverId, start, end,
//                          categoryId, description, posId, nodeGUID, nodeName, showInfo, passInfo,
//                          fillInfo, orden, -, version).
//   visits-default.txt     the day list of any day without its own fixture; its start and end fields
//                          hold only the time ("08:00 AM"), and its ids are made unique per day.
//   executedActions.json   {"<visitId>": ["<linkGUID>", ...]}
// A visit created through "addVisitV2" gets the next id from 9051 on and is listed on its day from
// then on; a received status change adds its link to the visit's executed actions and, as the
// company server does once it has recorded it, moves the listed visit to the link's target node
// (ListStateMachineLink, ListStateMachineNodes) with its version raised by one.
// POST /__control/visits answers {created: [...], changes: [...]} with what was received.
// POST /__control/visits/nextId {nextId} makes the next created visit take that id (and the ones
// after it the following ids), as a server that has made other visits would; reset goes back to 9051.
// POST /__control/visits/answerLate {delayMs, times, makeLate} makes the next `times` (default 1)
// "addVisitV2" uploads make their visit at once and answer only after delayMs, as a slow network
// does: a client that gave up waiting finds the visit in the day list. With makeLate the server
// makes (and lists) the visit only when it answers, as a slow server does: a day list read in
// between does not name it yet.

const VISIT_FIELDS = 10;
const CHANGE_FIELDS = 9;
const DAY_FIELDS = 14;
const LINK_FIELDS = 18;
const NODE_FIELDS = 4;
const FIRST_ID = 9051;

module.exports = function register(svc) {
  const { SEPARATOR, splitFields, splitRecords, joinRecords, encodePayload } = svc.payload;
  let nextId = FIRST_ID;
  let created = []; // {serverId, posId, description, categoryId, startScheduled, endScheduled, personId, latitude, longitude, flag, version}
  let changes = []; // {visitId, personId, changeDate, latitude, longitude, linkGUID, linkName, uniqueID, timeMillis}
  let lateAnswers = []; // delays of the next creations' answers, in order
  svc.onReset(() => {
    nextId = FIRST_ID;
    created = [];
    changes = [];
    lateAnswers = [];
  });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // "05/13/2024 08:00 AM" -> "05/13/2024"
  const dayOf = (text) => {
    const m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})/.exec(String(text || ''));
    if (!m) return null;
    return `${m[1].padStart(2, '0')}/${m[2].padStart(2, '0')}/${m[3]}`;
  };

  // The server lists times as "05/13/2024 08:00 AM", whatever form the device sent them in.
  const serverTime = (text) => {
    const m = /^(\d{1,2})\/(\d{1,2})\/(\d{4}) (\d{1,2}):(\d{2})$/.exec(String(text || ''));
    if (!m) return text;
    const h = Number(m[4]);
    const h12 = h % 12 === 0 ? 12 : h % 12;
    return `${m[1].padStart(2, '0')}/${m[2].padStart(2, '0')}/${m[3]} ${String(h12).padStart(2, '0')}:${m[5]} ${h < 12 ? 'AM' : 'PM'}`;
  };

  const fixtureDay = (day) => {
    const own = svc.fixtures.text(`visits-${day.replace(/\//g, '-')}`);
    if (own !== undefined) return splitRecords(own, DAY_FIELDS);
    const template = svc.fixtures.text('visits-default');
    if (template === undefined) return [];
    const [mm, dd, yyyy] = day.split('/').map(Number);
    const dayNumber = Math.floor(Date.UTC(yyyy, mm - 1, dd) / 86400000);
    return splitRecords(template, DAY_FIELDS).map((r) => {
      const out = r.slice();
      out[0] = String(1000000 + (dayNumber % 10000) * 100 + Number(r[0]));
      out[1] = `${day} ${r[1]}`;
      out[2] = `${day} ${r[2]}`;
      return out;
    });
  };

  // The node a link leads to: its own node for a start or self link, node B for a link.
  const targetOf = (linkGUID) => {
    const link = splitRecords(svc.fixtures.text('ListStateMachineLink') || '', LINK_FIELDS).find((l) => l[7] === linkGUID);
    if (!link) return null;
    const guid = link[2].toLowerCase() === 'link' ? link[6] : link[4];
    if (!guid) return null;
    const node = splitRecords(svc.fixtures.text('ListStateMachineNodes') || '', NODE_FIELDS).find((n) => n[3] === guid);
    return { nodeGUID: guid, nodeName: node ? node[2] : '' };
  };

  const applyChanges = (record) => {
    for (const c of changes) {
      if (c.visitId !== record[0]) continue;
      const target = targetOf(c.linkGUID);
      if (!target) continue;
      record[6] = target.nodeGUID;
      record[7] = target.nodeName;
      record[13] = String((Number(record[13]) || 0) + 1);
    }
    return record;
  };

  svc.operation('command', 'ListVisitsWithFillInfoV3', (req, ctx) => {
    const day = dayOf(req.params.selectedDate);
    if (!day) return ctx.fail(`Fecha invalida: ${req.params.selectedDate}`);
    const records = fixtureDay(day);
    for (const v of created) {
      if (dayOf(v.startScheduled) !== day) continue;
      records.push([v.serverId, serverTime(v.startScheduled), serverTime(v.endScheduled), v.categoryId, v.description, v.posId,
        '', '', '', '', '', '0', '', '1']);
    }
    return ctx.ok(joinRecords(records.slice(0, Number(req.params.rowsPerPage || 200)).map(applyChanges)));
  });

  svc.upload('addVisitV2', async (req, ctx) => {
    const f = splitFields(req.decoded);
    if (f.length !== VISIT_FIELDS) return ctx.fail(`Formato de visita invalido: ${f.length} campos`);
    const visit = {
      serverId: String(nextId++),
      posId: f[0], description: f[1], categoryId: f[2], startScheduled: f[3], endScheduled: f[4],
      personId: f[5], latitude: f[6], longitude: f[7], flag: f[8], version: f[9],
      imei: req.params.imei,
    };
    const late = lateAnswers.shift();
    if (!late || !late.makeLate) created.push(visit);
    if (late) await sleep(late.delayMs);
    if (late && late.makeLate) created.push(visit);
    return ctx.ok(visit.serverId + SEPARATOR, 'Visita creada');
  });

  svc.upload('changeVisitStatusStateMachineV4', (req, ctx) => {
    const f = splitFields(req.decoded);
    if (f.length !== CHANGE_FIELDS) return ctx.fail(`Formato de cambio de estado invalido: ${f.length} campos`);
    const [visitId, personId, changeDate, latitude, longitude, linkGUID, linkName, uniqueID, timeMillis] = f;
    if (!/^-?\d+$/.test(visitId)) return ctx.fail(`Visita invalida: ${visitId}`);
    changes.push({ visitId, personId, changeDate, latitude, longitude, linkGUID, linkName, uniqueID, timeMillis,
      imei: req.params.imei });
    return ctx.ok('', 'Cambio de estado registrado');
  });

  svc.operation('init', 'ListExecutedActionsForVisit', (req, ctx) => {
    const visitId = String(req.params.visitId);
    const fixed = (svc.fixtures.json('executedActions') || {})[visitId] || [];
    const guids = fixed.concat(changes.filter((c) => c.visitId === visitId).map((c) => c.linkGUID));
    return ctx.ok(encodePayload(guids.map((g) => g + SEPARATOR).join('')));
  });

  svc.control('visits', () => ({ created, changes }));
  svc.control('visits/nextId', (body) => {
    const id = Number(body && body.nextId);
    if (!Number.isSafeInteger(id) || id <= 0) return { error: 'nextId must be a positive integer' };
    nextId = id;
    return { nextId };
  });
  svc.control('visits/answerLate', (body) => {
    const ms = Number(body && body.delayMs);
    const times = body && body.times !== undefined ? Number(body.times) : 1;
    if (!Number.isSafeInteger(ms) || ms <= 0 || !Number.isSafeInteger(times) || times <= 0)
      return { error: 'answerLate needs a positive delayMs and times' };
    const makeLate = Boolean(body && body.makeLate);
    for (let i = 0; i < times; i++) lateAnswers.push({ delayMs: ms, makeLate });
    return { pending: lateAnswers.length };
  });
};
