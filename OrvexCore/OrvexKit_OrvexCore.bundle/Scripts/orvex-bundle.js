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
//
// A field's value is hidden where one of the names stands in a text followed by an optional
// closing quote, spaces, ':' or '=' and spaces: the value is then a quoted text (to its closing
// quote, or to the end) or the run up to a space or one of ,;&#})]"'. Where several names start
// at one place, the first of them in the rules' order that is followed so counts. A name counts
// only whole: a quoted one needs its opening quote, and the character before the name (or
// before that quote) must not continue it. The search goes on after each such occurrence,
// hidden or not.
//
// The names are data from the service: they are looked for literally, all at once, by an
// automaton, never by a pattern built from them, so a text costs time linear in its length
// whatever the names hold (spaces, quotes, pattern characters, a million of one character).

var NO_NAME = 0x7fffffff;

// Each UTF-16 unit's form for comparing names without regard to case: its upper-case form when
// that is one unit, else the unit itself, and never an ASCII unit for one that is not ASCII (so
// a name compares as in a case-insensitive regular expression). Made on first use.
var foldedUnits = null;
function foldTable() {
  if (foldedUnits === null) {
    foldedUnits = new Uint16Array(65536);
    for (var c = 0; c < 65536; c++) {
      var upper = String.fromCharCode(c).toUpperCase();
      var u = upper.length === 1 ? upper.charCodeAt(0) : c;
      foldedUnits[c] = c >= 128 && u < 128 ? c : u;
    }
  }
  return foldedUnits;
}

// White space and line terminators, as "\s" of a regular expression has them.
function isSpaceUnit(c) {
  if (c < 128) return c === 32 || (c >= 9 && c <= 13);
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 ||
         c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

function isLineTerminator(c) {
  return c === 10 || c === 13 || c === 0x2028 || c === 0x2029;
}

function isQuoteUnit(c) { return c === 34 || c === 39; }
function isSeparatorUnit(c) { return c === 58 || c === 61; }  // ':' '='

// Ends a value that is not quoted: white space or one of ,;&#})]"'
function endsPlainValue(c) {
  return isSpaceUnit(c) || c === 44 || c === 59 || c === 38 || c === 35 || c === 125 ||
         c === 93 || c === 41 || c === 34 || c === 39;
}

function isNameCharacter(c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c === '_' || c === '$';
}

// What follows a place, as far as a text tells: the first unit that is not white space is a
// separator, is something else, or the text ends before one.
var FOLLOWED_OPEN = 0, FOLLOWED_SEPARATOR = 1, FOLLOWED_OTHER = 2;

// A finder of the names (non-empty texts, in the rules' order) where they start in a text.
//
// The automaton reads a text from its end towards its start over the names written backwards
// (an Aho-Corasick automaton), so that the state after reading the unit at `p` stands for the
// longest string at `p` that ends some name; the names that start at `p` are the ones among its
// prefixes. Whether such a name is followed by a separator is fixed by the state's own string
// when the separator lies within it; only when the rest of the string after the name is white
// space (after an optional quote) does it depend on the text beyond. So each state keeps three
// answers, all first names in the rules' order: `settled`, followed by a separator within the
// state's string; `whole`, the name that is the state's whole string (followed as the text
// beyond says, quote allowed); `open`, names followed by white space to the string's end
// (followed when the text beyond goes on with white space and a separator). They are worked out
// from the state's fallback state, so making them costs time linear in the names' length.
function makeNameFinder(names) {
  var fold = foldTable();
  // The trie of the names written backwards: each state's parent, unit, depth, children (first
  // child and next sibling) and the first name that is its whole string. It has at most one
  // state for each unit of the names, and the root.
  var size = 1;
  names.forEach(function (n) { size += n.length; });
  var parent = new Int32Array(size), unit = new Uint16Array(size), depth = new Int32Array(size);
  var firstChild = new Int32Array(size), nextSibling = new Int32Array(size);
  var whole = new Int32Array(size).fill(NO_NAME);
  // What follows in each state's string (its own unit, then its parent's string), and the same
  // after a quote there.
  var followed = new Uint8Array(size), followedQuoted = new Uint8Array(size);
  var count = 1;
  var rootChild = new Int32Array(65536);
  var inNames = new Uint8Array(65536);
  // The steps from states below the root that have more than one child: an open-addressing
  // table of (state, unit) -> state, kept at most half full. Most states have a single child,
  // which is found without it.
  var bits = 4, mask = 15, steps = 0;
  var stepFrom = new Int32Array(16), stepUnit = new Uint16Array(16), stepTo = new Int32Array(16);
  // A step's slot is the top bits of (stateKey * state + unitKey * unit) mod 2^32, with odd keys
  // drawn for each finder. With a fixed formula whoever writes the names could pick units whose
  // steps all land in one run of slots, and every step looked up would walk the run; with keys
  // drawn at random, two given steps share a slot about as rarely as if their slots were drawn
  // at random, however the names were chosen. Math.random is enough for the keys: they only need
  // to be unknown to whoever chose the names, which are fixed before the keys are drawn, and
  // nothing hands the keys out.
  var stateKey = (Math.random() * 0x100000000) | 1;
  var unitKey = (Math.random() * 0x100000000) | 1;

  function slot(state, u) {
    return ((Math.imul(stateKey, state) + Math.imul(unitKey, u)) | 0) >>> (32 - bits);
  }

  function child(state, u) {
    var first = firstChild[state];
    if (first === 0) return 0;
    if (nextSibling[first] === 0) return unit[first] === u ? first : 0;
    if (state === 0) return rootChild[u];
    for (var h = slot(state, u); stepFrom[h] !== 0; h = (h + 1) & mask) {
      if (stepFrom[h] === state && stepUnit[h] === u) return stepTo[h];
    }
    return 0;
  }

  function addStep(state, u, to) {
    var h = slot(state, u);
    while (stepFrom[h] !== 0) h = (h + 1) & mask;
    stepFrom[h] = state;
    stepUnit[h] = u;
    stepTo[h] = to;
  }

  function growSteps() {
    var from = stepFrom, units = stepUnit, to = stepTo;
    bits += 1;
    mask = (1 << bits) - 1;
    stepFrom = new Int32Array(mask + 1);
    stepUnit = new Uint16Array(mask + 1);
    stepTo = new Int32Array(mask + 1);
    for (var i = 0; i < from.length; i++) {
      if (from[i] !== 0) addStep(from[i], units[i], to[i]);
    }
  }

  var lengths = names.map(function (n) { return n.length; });
  names.forEach(function (name, index) {
    var state = 0;
    for (var i = name.length - 1; i >= 0; i--) {
      var u = fold[name.charCodeAt(i)];
      var next = child(state, u);
      if (next === 0) {
        next = count++;
        parent[next] = state;
        unit[next] = u;
        depth[next] = depth[state] + 1;
        followed[next] = isSpaceUnit(u) ? followed[state]
                       : isSeparatorUnit(u) ? FOLLOWED_SEPARATOR : FOLLOWED_OTHER;
        followedQuoted[next] = isQuoteUnit(u) ? followed[state] : followed[next];
        var sibling = firstChild[state];
        nextSibling[next] = sibling;
        firstChild[state] = next;
        inNames[u] = 1;
        if (state === 0) {
          rootChild[u] = next;
        } else if (sibling !== 0) {
          if (2 * (steps + 2) > mask + 1) growSteps();
          // A second child: the first goes into the table too.
          if (nextSibling[sibling] === 0) {
            addStep(state, unit[sibling], sibling);
            steps += 1;
          }
          addStep(state, u, next);
          steps += 1;
        }
      }
      state = next;
    }
    if (whole[state] === NO_NAME) whole[state] = index;
  });

  var fallback = new Int32Array(count), ancestor = new Int32Array(count);
  var settled = new Int32Array(count).fill(NO_NAME), open = new Int32Array(count).fill(NO_NAME);
  var anyName = new Uint8Array(count);

  // Breadth first: fallbacks.
  var order = new Int32Array(count);
  var head = 0, tail = 0;
  var s, f, c;
  for (c = firstChild[0]; c !== 0; c = nextSibling[c]) order[tail++] = c;
  while (head < tail) {
    s = order[head++];
    var u = unit[s], p = parent[s];
    if (p !== 0) {
      f = fallback[p];
      while (f !== 0 && child(f, u) === 0) f = fallback[f];
      fallback[s] = child(f, u);
    }
    for (c = firstChild[s]; c !== 0; c = nextSibling[c]) order[tail++] = c;
  }

  // Depth first, with the path from the root at hand: the ancestor whose string is the part of
  // a state's string beyond its fallback's.
  var path = new Int32Array(count);
  var x = firstChild[0];
  while (x !== 0) {
    path[depth[x]] = x;
    ancestor[x] = path[depth[x] - depth[fallback[x]]];
    if (firstChild[x] !== 0) {
      x = firstChild[x];
    } else {
      while (x !== 0 && nextSibling[x] === 0) x = parent[x];
      if (x !== 0) x = nextSibling[x];
    }
  }

  // In breadth-first order, so that a fallback's answers are there first.
  for (var i = 0; i < tail; i++) {
    s = order[i];
    f = fallback[s];
    var rest = ancestor[s];
    var best = settled[f], stillOpen = NO_NAME;
    if (whole[f] !== NO_NAME) {
      if (followedQuoted[rest] === FOLLOWED_SEPARATOR) best = Math.min(best, whole[f]);
      else if (followedQuoted[rest] === FOLLOWED_OPEN) stillOpen = whole[f];
    }
    if (open[f] !== NO_NAME) {
      if (followed[rest] === FOLLOWED_SEPARATOR) best = Math.min(best, open[f]);
      else if (followed[rest] === FOLLOWED_OPEN) stillOpen = Math.min(stillOpen, open[f]);
    }
    settled[s] = best;
    open[s] = stillOpen;
    anyName[s] = best !== NO_NAME || stillOpen !== NO_NAME || whole[s] !== NO_NAME ? 1 : 0;
  }

  // A raw unit that folds to a unit of some name; any other sends the automaton to the root.
  var inNamesRaw = new Uint8Array(65536);
  for (var r = 0; r < 65536; r++) inNamesRaw[r] = inNames[fold[r]];

  return {
    fold: fold, inNames: inNamesRaw, rootChild: rootChild, firstChild: firstChild,
    nextSibling: nextSibling, unit: unit, bits: bits, mask: mask, stateKey: stateKey,
    unitKey: unitKey, stepFrom: stepFrom,
    stepUnit: stepUnit, stepTo: stepTo, fallback: fallback, depth: depth, whole: whole,
    settled: settled, open: open, anyName: anyName, lengths: lengths
  };
}

// Scratch arrays shared by the texts of a build; grown as needed.
var scratchNext = new Int32Array(1024);
var scratchPlaces = new Int32Array(1024);
var scratchLengths = new Int32Array(1024);

// The places in `text` before `limit` where a name counts, from the last to the first, into
// `places` and the names' lengths into `lengths`; gives how many. `limit` is the place of the
// text's last separator: every name that counts ends at or before it. `next` is filled with the
// place of the first unit at or after each place up to `limit` that is not white space.
function findNames(finder, text, limit, next, places, lengths) {
  var fold = finder.fold, inNames = finder.inNames, rootChild = finder.rootChild;
  var firstChild = finder.firstChild, nextSibling = finder.nextSibling, unit = finder.unit;
  var shift = 32 - finder.bits, mask = finder.mask;
  var stateKey = finder.stateKey, unitKey = finder.unitKey;
  var stepFrom = finder.stepFrom, stepUnit = finder.stepUnit, stepTo = finder.stepTo;
  var fallback = finder.fallback, depth = finder.depth, anyName = finder.anyName;
  var found = 0;
  next[limit] = limit;
  var state = 0;
  for (var p = limit - 1; p >= 0; p--) {
    var c = text.charCodeAt(p);
    next[p] = isSpaceUnit(c) ? next[p + 1] : p;
    if (inNames[c] === 0) {
      state = 0;
      continue;
    }
    var u = fold[c];
    // Down the fallbacks to a state with a step for `u` (or the root).
    for (;;) {
      var to = 0;
      var first = firstChild[state];
      if (state === 0) {
        to = rootChild[u];
      } else if (first !== 0) {
        if (nextSibling[first] === 0) {
          if (unit[first] === u) to = first;
        } else {
          var h = ((Math.imul(stateKey, state) + Math.imul(unitKey, u)) | 0) >>> shift;
          for (; stepFrom[h] !== 0; h = (h + 1) & mask) {
            if (stepFrom[h] === state && stepUnit[h] === u) {
              to = stepTo[h];
              break;
            }
          }
        }
      }
      if (to !== 0 || state === 0) {
        state = to;
        break;
      }
      state = fallback[state];
    }
    if (state === 0 || anyName[state] === 0) continue;
    var name = finder.settled[state];
    var end = p + depth[state];
    var whole = finder.whole[state];
    if (whole < name) {
      var after = isQuoteUnit(text.charCodeAt(end)) ? next[end + 1] : next[end];
      if (isSeparatorUnit(text.charCodeAt(after))) name = whole;
    }
    var open = finder.open[state];
    if (open < name && isSeparatorUnit(text.charCodeAt(next[end]))) name = open;
    if (name !== NO_NAME) {
      places[found] = p;
      lengths[found] = finder.lengths[name];
      found++;
    }
  }
  return found;
}

// The end of a value that starts at `start`: a quoted one runs to its closing quote (a
// backslash taking the unit after it along, unless that ends a line) or to where it can go no
// further; any other one up to white space or one of ,;&#})]"'
function valueEnd(text, start) {
  var n = text.length;
  if (start >= n) return start;
  var quote = text.charCodeAt(start);
  var i = start + 1;
  if (!isQuoteUnit(quote)) {
    if (endsPlainValue(quote)) return start;
    while (i < n && !endsPlainValue(text.charCodeAt(i))) i++;
    return i;
  }
  while (i < n) {
    var c = text.charCodeAt(i);
    if (c === quote) return i + 1;
    if (c === 92) {
      if (i + 1 >= n || isLineTerminator(text.charCodeAt(i + 1))) return i;
      i += 2;
    } else {
      i++;
    }
  }
  return i;
}

function skipSpace(text, i) {
  while (i < text.length && isSpaceUnit(text.charCodeAt(i))) i++;
  return i;
}

// `value` with the values of the finder's fields hidden.
function redactFields(finder, value) {
  // Every value that is hidden follows a ':' or '='.
  var limit = Math.max(value.lastIndexOf(':'), value.lastIndexOf('='));
  if (limit < 0) return value;
  var next = scratchNext, places = scratchPlaces, lengths = scratchLengths;
  if (limit >= next.length) {
    next = new Int32Array(limit + 1);
    places = new Int32Array(limit + 1);
    lengths = new Int32Array(limit + 1);
    // Small texts are the many; a large one's arrays go with it.
    if (limit < 65536) {
      scratchNext = next;
      scratchPlaces = places;
      scratchLengths = lengths;
    }
  }
  var found = findNames(finder, value, limit, next, places, lengths);
  var out = '', copied = 0, searched = 0;
  for (var k = found - 1; k >= 0; k--) {
    var p = places[k];
    if (p < searched) continue;
    var at = p + lengths[k];
    var quote = '';
    if (isQuoteUnit(value.charCodeAt(at))) quote = value.charAt(at++);
    // White space, the separator, white space.
    var start = skipSpace(value, skipSpace(value, at) + 1);
    var end = valueEnd(value, start);
    var before = p - 1;
    var whole = true;
    if (quote !== '') {
      whole = value.charAt(before) === quote;
      before -= 1;
    }
    if (whole && before >= 0 && isNameCharacter(value.charAt(before))) whole = false;
    if (whole) {
      var first = value.charAt(start);
      out += value.slice(copied, start) +
             (first === '"' ? '"' + REDACTED + '"'
              : first === '\'' ? '\'' + REDACTED + '\''
              : REDACTED);
      copied = end;
    }
    // The search goes on after the value, hidden or not.
    searched = end;
  }
  return copied === 0 ? value : out + value.slice(copied);
}

function makeRedactor(meta) {
  var rules = isObject(meta.redaction) ? meta.redaction : {};
  function names(list) {
    return Array.isArray(list) ? list.filter(function (n) {
      return typeof n === 'string' && n.length > 0;
    }) : [];
  }
  var fields = names(rules.fields);
  var headers = setOf(names(rules.headers).map(function (n) { return n.toLowerCase(); }));
  var finder = fields.length > 0 ? makeNameFinder(fields) : null;

  return {
    text: function (value) {
      if (finder === null || typeof value !== 'string') return value;
      return redactFields(finder, value);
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

