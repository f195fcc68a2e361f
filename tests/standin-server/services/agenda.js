'use strict';
// Group scheduling of the agenda: the free time ranges of a social group ("GetAvailableTimeRanges")
// and the scheduling of a visit in one of them ("ScheduleVisit").
//
// Ranges: for a known social group (ListSocialGroups fixture, or those set through the control
// route) the free ranges of the day run from 08:00 to 17:00 every 30 minutes, each `duration`
// minutes long; "HH:mm:ss-HH:mm:ss" joined by ",". An unknown group is refused.
// Control routes:
//   POST /__control/agenda/ranges    {ranges: {"<group>": ["08:00:00-09:00:00", ...]}} fixed answers by group
//   POST /__control/agenda/delays    {byGroup: {"<group>": ms}, byDay: {"dd/MM/yyyy": ms}} slow answers
//   POST /__control/agenda/schedule  {success, message} the answer of ScheduleVisit (default: success)
//   POST /__control/agenda/scheduled answers {scheduled: [...]} with what ScheduleVisit received

module.exports = function register(svc) {
  let fixedRanges = {};
  let delaysByGroup = {};
  let delaysByDay = {};
  let scheduleAnswer = null;
  let scheduled = [];
  svc.onReset(() => {
    fixedRanges = {};
    delaysByGroup = {};
    delaysByDay = {};
    scheduleAnswer = null;
    scheduled = [];
  });

  const knownGroups = () => {
    const text = svc.fixtures.text('ListSocialGroups');
    if (text === undefined) return new Set();
    // The group's id is the first field of each record.
    return new Set(svc.payload.splitRecords(text, 4).map((r) => String(r[0]).trim()));
  };

  const two = (n) => String(n).padStart(2, '0');
  const clock = (minutes) => `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}:00`;
  const dayOf = (p) => `${two(p.day)}/${two(p.month)}/${p.year}`;
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  svc.operation('command', 'GetAvailableTimeRanges', async (req, ctx) => {
    const p = req.params;
    const delay = (delaysByGroup[p.group] || 0) + (delaysByDay[dayOf(p)] || 0);
    if (delay > 0) await wait(delay);
    if (fixedRanges[p.group]) return ctx.ok(fixedRanges[p.group].join(','));
    if (!knownGroups().has(String(p.group))) return ctx.fail(`Grupo desconocido: ${p.group}`);
    const duration = Number(p.duration);
    if (!Number.isInteger(duration) || duration <= 0) return ctx.fail(`Duracion invalida: ${p.duration}`);
    const ranges = [];
    for (let start = 8 * 60; start + duration <= 17 * 60; start += 30) ranges.push(`${clock(start)}-${clock(start + duration)}`);
    return ctx.ok(ranges.join(','));
  });

  svc.operation('command', 'ScheduleVisit', (req, ctx) => {
    const p = req.params;
    const entry = { day: p.day, month: p.month, year: p.year, group: p.group, duration: p.duration,
      startTime: p.startTime, posId: p.posId, description: p.description, categoryId: p.categoryId, imei: p.imei };
    scheduled.push(entry);
    if (scheduleAnswer) {
      return scheduleAnswer.success ? ctx.ok(scheduleAnswer.message || '') : ctx.fail(scheduleAnswer.message || '');
    }
    if (!/^\d{2}:\d{2}$/.test(String(p.startTime || ''))) return ctx.fail(`Hora invalida: ${p.startTime}`);
    return ctx.ok(`Visita programada para el ${dayOf(p)} a las ${p.startTime}`);
  });

  svc.control('agenda/ranges', (body) => {
    fixedRanges = (body && body.ranges) || {};
    return { ok: true };
  });
  svc.control('agenda/delays', (body) => {
    delaysByGroup = (body && body.byGroup) || {};
    delaysByDay = (body && body.byDay) || {};
    return { ok: true };
  });
  svc.control('agenda/schedule', (body) => {
    scheduleAnswer = body && Object.keys(body).length ? body : null;
    return { ok: true };
  });
  svc.control('agenda/scheduled', () => ({ scheduled }));
};
