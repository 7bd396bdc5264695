// The "audit" request for the view's filters: kind, technician, device and a
// range of days (local dates "YYYY-MM-DD", both days included), one page of
// `limit` entries older than `before` (an entry id) when given.

// Unix seconds of local midnight starting `date`, or null for no date.
function dayStart(date, plusDays = 0) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? '');
  if (!m) return null;
  return Math.floor(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + plusDays).getTime() / 1000);
}

export function auditRequest(filter, before = null, limit = 100) {
  const req = { type: 'audit', limit };
  if (filter.kind) req.kind = filter.kind;
  if (filter.tech?.trim()) req.tech = filter.tech.trim();
  if (filter.device?.trim()) req.device = filter.device.trim();
  const from = dayStart(filter.fromDate);
  const to = dayStart(filter.toDate, 1);
  if (from !== null) req.from = from;
  if (to !== null) req.to = to;
  if (before !== null) req.before = before;
  return req;
}
