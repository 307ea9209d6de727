// Builds a log bundle from the events that the page script reported.
//
// orvexBuildBundle(eventsText, metaText) takes the events as the JSON text of an array of event
// objects and the meta object's JSON text ({"startedAt", "endedAt", "pauses", "device", and
// optionally "redaction" {"fields", "headers"} and "source"}), and returns the JSON text of
// {"bundle": {...}, "summary": {"consoleErrors", "failedRequests"}}.
//
// The bundle holds the sections "console", "network", "websocket", "actions" and "navigations",
// each an array of entries ordered by "t", the entry's time in milliseconds since the recording
// started with paused time left out; "durationMs", the recorded time without pauses; "device";
// and "source" when the meta names one. The redaction rules replace the values of named data
// fields in every text and of named HTTP headers, names compared without regard to case.
//
// Input comes from pages and is read defensively: an event that is not an object or has fields
// of the wrong type is left out or read in part; a malformed meta member takes its default.
'use strict';

var REDACTED = '[REDACTED]';
// Sets without a prototype, so that "constructor" or "toString" from a page is no member.
function setOf(names) {
  var set = Object.create(null);
  names.forEach(function (n) { set[n] = true; });
  return set;
}
var CONSOLE_LEVELS = setOf(['log', 'info', 'warn', 'error', 'debug']);
var WEBSOCKET_EVENTS = setOf(['open', 'message', 'send', 'close', 'error']);

function parseJSON(text) {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text);
  } catch (e) {
    return undefined;
  }
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function finiteNumber(value) {
  return typeof value === 'number' && isFinite(value) ? value : undefined;
}

// Page texts may hold half of a surrogate pair (a text cut in the middle of one, say); they are
// made well-formed so that every JSON reader takes the bundle.
var LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])([\uDC00-\uDFFF])/g;

function wellFormed(value) {
  if (typeof value.toWellFormed === 'function') return value.toWellFormed();
  return value.replace(LONE_SURROGATE, function (match, before) {
    return before === undefined ? '\uFFFD' : before + '\uFFFD';
  });
}

function text(value) {
  return typeof value === 'string' ? wellFormed(value) : undefined;
}

function escapeRegExp(name) {
  return name.replace(/[.*+?^${}()|[\]\\\/-]/g, '\\$&');
}

// The recording clock: event times become milliseconds since the start, with the paused
// intervals taken out.
function makeClock(meta) {
  var startedAt = finiteNumber(meta.startedAt);
  if (startedAt === undefined) startedAt = 0;
  var endedAt = finiteNumber(meta.endedAt);
  if (endedAt === undefined || endedAt < startedAt) endedAt = startedAt;
  var pauses = [];
  if (Array.isArray(meta.pauses)) {
    meta.pauses.forEach(function (pause) {
      if (!Array.isArray(pause) || pause.length < 2) return;
      var from = finiteNumber(pause[0]);
      var to = finiteNumber(pause[1]);
      if (from === undefined || to === undefined || to <= from) return;
      pauses.push([from, to]);
    });
  }
  pauses.sort(function (a, b) { return a[0] - b[0]; });
  // Overlapping pauses count once.
  var merged = [];
  pauses.forEach(function (pause) {
    var last = merged[merged.length - 1];
    if (last && pause[0] <= last[1]) {
      last[1] = Math.max(last[1], pause[1]);
    } else {
      merged.push([pause[0], pause[1]]);
    }
  });

  function pausedBefore(at) {
    var total = 0;
    for (var i = 0; i < merged.length; i++) {
      var from = Math.max(merged[i][0], startedAt);
      var to = Math.min(merged[i][1], at);
      if (from >= at) break;
      if (to > from) total += to - from;
    }
    return total;
  }

  return {
    relative: function (at) {
      return Math.trunc(at - startedAt - pausedBefore(at));
    },
    duration: Math.max(0, Math.trunc(endedAt - startedAt - pausedBefore(endedAt))),
    startedAt: startedAt
  };
}

// Redaction of data fields in texts (JSON members, form and query parameters, "name: value")
// and of header values, by name without regard to case.
function makeRedactor(meta) {
  var rules = isObject(meta.redaction) ? meta.redaction : {};
  function names(list) {
    return Array.isArray(list) ? list.filter(function (n) {
      return typeof n === 'string' && n.length > 0;
    }) : [];
  }
  var fields = names(rules.fields);
  var headers = setOf(names(rules.headers).map(function (n) { return n.toLowerCase(); }));

  // A name, its closing quote if it is quoted, the separator and the value. What stands before
  // the name is checked in `replaceValue`: the pattern avoids back-references and look-behind,
  // which keep some engines from compiling it.
  var pattern = null;
  if (fields.length > 0) {
    pattern = new RegExp(
        '(' + fields.map(escapeRegExp).join('|') + ')(["\']?)(\\s*[:=]\\s*)' +
        '("(?:[^"\\\\]|\\\\.)*"?|\'(?:[^\'\\\\]|\\\\.)*\'?|[^\\s,;&#}\\])"\']*)',
        'gi');
  }

  function isNameCharacter(c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c === '_' || c === '$';
  }

  function replaceValue(match, name, quote, separator, value, offset, whole) {
    // Only a whole name counts: a quoted one needs its opening quote, and the character before
    // the name (or before that quote) must not continue it.
    var before = offset - 1;
    if (quote !== '') {
      if (whole.charAt(before) !== quote) return match;
      before -= 1;
    }
    if (before >= 0 && isNameCharacter(whole.charAt(before))) return match;
    var mark = value.charAt(0) === '"' ? '"' + REDACTED + '"'
             : value.charAt(0) === '\'' ? '\'' + REDACTED + '\''
             : REDACTED;
    return name + quote + separator + mark;
  }

  return {
    text: function (value) {
      if (pattern === null || typeof value !== 'string') return value;
      return value.replace(pattern, replaceValue);
    },
    headers: function (value) {
      var out = {};
      if (!isObject(value)) return out;
      Object.keys(value).forEach(function (name) {
        var v = value[name];
        if (typeof v === 'number') v = String(v);
        if (typeof v !== 'string') return;
        out[wellFormed(name)] = headers[name.toLowerCase()] ? REDACTED : this.text(wellFormed(v));
      }, this);
      return out;
    }
  };
}

function readDevice(value) {
  var device = {};
  if (!isObject(value)) return device;
  Object.keys(value).forEach(function (key) {
    var v = value[key];
    if (typeof v === 'string') device[wellFormed(key)] = wellFormed(v);
    else if (finiteNumber(v) !== undefined) device[wellFormed(key)] = v;
  });
  return device;
}

function isFailed(entry) {
  return entry.error !== undefined || entry.status === 0 || entry.status >= 400;
}

function orvexBuildBundle(eventsText, metaText) {
  var meta = parseJSON(metaText);
  if (!isObject(meta)) meta = {};
  var clock = makeClock(meta);
  var redact = makeRedactor(meta);

  var bundle = {console: [], network: [], websocket: [], actions: [], navigations: []};
  var events = parseJSON(eventsText);
  if (!Array.isArray(events)) events = [];

  events.forEach(function (event) {
    if (!isObject(event)) return;
    var at = finiteNumber(event.at);
    var t = clock.relative(at === undefined ? clock.startedAt : at);
    var kind = text(event.kind);
    var entry;
    if (kind === 'console') {
      var level = text(event.level);
      entry = {t: t, level: level && CONSOLE_LEVELS[level] ? level : 'log',
               text: redact.text(text(event.text) || '')};
      bundle.console.push(entry);
    } else if (kind === 'error' || kind === 'rejection') {
      entry = {t: t, level: 'error', text: redact.text(text(event.text) || '')};
      var source = text(event.source);
      if (source) entry.source = redact.text(source);
      if (finiteNumber(event.line) !== undefined) entry.line = event.line;
      if (finiteNumber(event.column) !== undefined) entry.column = event.column;
      if (text(event.stack)) entry.stack = redact.text(text(event.stack));
      bundle.console.push(entry);
    } else if (kind === 'network') {
      var status = finiteNumber(event.status);
      var duration = finiteNumber(event.durationMs);
      entry = {t: t, method: (text(event.method) || 'GET').toUpperCase(),
               url: redact.text(text(event.url) || ''),
               status: status === undefined ? 0 : Math.trunc(status),
               durationMs: duration === undefined ? 0 : Math.max(0, Math.trunc(duration)),
               requestHeaders: redact.headers(event.requestHeaders),
               responseHeaders: redact.headers(event.responseHeaders)};
      if (text(event.api)) entry.api = text(event.api);
      if (text(event.error) !== undefined) entry.error = redact.text(text(event.error));
      bundle.network.push(entry);
    } else if (kind === 'websocket') {
      var what = text(event.event);
      if (!what || !WEBSOCKET_EVENTS[what]) return;
      entry = {t: t, url: redact.text(text(event.url) || ''), event: what};
      if (text(event.data) !== undefined) entry.data = redact.text(text(event.data));
      if (finiteNumber(event.code) !== undefined) entry.code = event.code;
      if (text(event.reason)) entry.reason = redact.text(text(event.reason));
      bundle.websocket.push(entry);
    } else if (kind === 'action') {
      if (!text(event.type)) return;
      entry = {t: t, type: text(event.type)};
      if (text(event.target)) entry.target = redact.text(text(event.target));
      bundle.actions.push(entry);
    } else if (kind === 'navigation') {
      entry = {t: t, url: redact.text(text(event.url) || '')};
      if (text(event.from)) entry.from = redact.text(text(event.from));
      bundle.navigations.push(entry);
    }
  });

  // Pages report in arrival order; the bundle is ordered by time (the sort is stable).
  ['console', 'network', 'websocket', 'actions', 'navigations'].forEach(function (name) {
    bundle[name].sort(function (a, b) { return a.t - b.t; });
  });
  bundle.durationMs = clock.duration;
  bundle.device = readDevice(meta.device);
  if (typeof meta.source === 'string') bundle.source = wellFormed(meta.source);

  var consoleErrors = 0;
  bundle.console.forEach(function (e) { if (e.level === 'error') consoleErrors++; });
  var failedRequests = 0;
  bundle.network.forEach(function (e) { if (isFailed(e)) failedRequests++; });

  return JSON.stringify({
    bundle: bundle,
    summary: {consoleErrors: consoleErrors, failedRequests: failedRequests}
  });
}

