// Runs inside a page and reports what happens there through the page binding `__orvexEmit`:
// console output, uncaught errors and rejections, fetch and XMLHttpRequest traffic, WebSocket
// traffic and navigations. Each report is the JSON text of one object with its "kind" and its
// time in "at" (milliseconds since 1970).
//
// The script is evaluated again after every navigation and may be evaluated twice in one
// document; the marker below keeps it from wrapping anything a second time.
(function () {
  'use strict';
  var marker = '__orvexPageInstalled';
  if (Object.prototype.hasOwnProperty.call(globalThis, marker)) return;
  try {
    Object.defineProperty(globalThis, marker, {value: true});
  } catch (e) {
    return;
  }

  // Texts are cut so that one report stays far below what the capture accepts in one message.
  var maxText = 65536;
  var maxData = 16384;
  var binding = globalThis.__orvexEmit;
  var stringify = JSON.stringify;
  var now = Date.now;

  function cut(text, limit) {
    if (text.length <= limit) return text;
    // Never keep half of a surrogate pair.
    var code = text.charCodeAt(limit - 1);
    return text.slice(0, code >= 0xD800 && code <= 0xDBFF ? limit - 1 : limit) + '…';
  }

  function emit(kind, fields) {
    fields.kind = kind;
    fields.at = now();
    var send = typeof binding === 'function' ? binding : globalThis.__orvexEmit;
    if (typeof send !== 'function') return;
    try {
      send(stringify(fields));
    } catch (e) {
      // Reporting must never break the page.
    }
  }

  function describe(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.stack || String(value);
    if (value !== null && typeof value === 'object') {
      try {
        var json = stringify(value);
        if (typeof json === 'string') return json;
      } catch (e) {
        // A cycle or a throwing getter: fall back to the plain form.
      }
    }
    try {
      return String(value);
    } catch (e) {
      return Object.prototype.toString.call(value);
    }
  }

  function describeAll(values) {
    var parts = [];
    for (var i = 0; i < values.length; i++) parts.push(describe(values[i]));
    return cut(parts.join(' '), maxText);
  }

  function absolute(url) {
    try {
      return new URL(String(url), location.href).href;
    } catch (e) {
      return cut(String(url), maxText);
    }
  }

  function headerObject(headers) {
    var out = {};
    if (!headers) return out;
    try {
      if (typeof headers.forEach === 'function' && !Array.isArray(headers)) {
        headers.forEach(function (value, name) {
          out[String(name).toLowerCase()] = cut(String(value), maxData);
        });
      } else if (Array.isArray(headers)) {
        headers.forEach(function (pair) {
          if (pair && pair.length === 2) out[String(pair[0]).toLowerCase()] = cut(String(pair[1]), maxData);
        });
      } else if (typeof headers === 'object') {
        Object.keys(headers).forEach(function (name) {
          out[name.toLowerCase()] = cut(String(headers[name]), maxData);
        });
      }
    } catch (e) {
      // Headers that cannot be read are left out.
    }
    return out;
  }

  function parseHeaderBlock(text) {
    var out = {};
    String(text || '').split(/\r?\n/).forEach(function (line) {
      var colon = line.indexOf(':');
      if (colon > 0) {
        out[line.slice(0, colon).trim().toLowerCase()] = cut(line.slice(colon + 1).trim(), maxData);
      }
    });
    return out;
  }

  // Console output.
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    if (typeof original !== 'function') return;
    console[level] = function () {
      emit('console', {level: level, text: describeAll(arguments)});
      return original.apply(this, arguments);
    };
  });

  // Uncaught errors and rejections.
  addEventListener('error', function (event) {
    var error = event.error;
    emit('error', {
      text: cut(String(event.message || describe(error)), maxText),
      source: cut(String(event.filename || ''), maxText),
      line: Number(event.lineno) || 0,
      column: Number(event.colno) || 0,
      stack: error && error.stack ? cut(String(error.stack), maxText) : undefined
    });
  });
  addEventListener('unhandledrejection', function (event) {
    emit('rejection', {text: cut(describe(event.reason), maxText)});
  });

  // fetch.
  if (typeof globalThis.fetch === 'function') {
    var originalFetch = globalThis.fetch;
    globalThis.fetch = function (input, init) {
      var started = now();
      var method = 'GET';
      var url = '';
      var requestHeaders = {};
      try {
        var isRequest = typeof Request === 'function' && input instanceof Request;
        url = absolute(isRequest ? input.url : input);
        method = String((init && init.method) || (isRequest && input.method) || 'GET').toUpperCase();
        requestHeaders = headerObject((init && init.headers) || (isRequest && input.headers));
      } catch (e) {
        // Reported with what could be read.
      }
      var result = originalFetch.apply(this, arguments);
      result.then(
        function (response) {
          emit('network', {
            api: 'fetch', method: method, url: url, status: response.status,
            durationMs: now() - started, requestHeaders: requestHeaders,
            responseHeaders: headerObject(response.headers)
          });
        },
        function (error) {
          emit('network', {
            api: 'fetch', method: method, url: url, status: 0, durationMs: now() - started,
            requestHeaders: requestHeaders, responseHeaders: {},
            error: cut(describe(error && error.message ? error.message : error), maxText)
          });
        });
      return result;
    };
  }

  // XMLHttpRequest.
  if (typeof XMLHttpRequest === 'function') {
    var proto = XMLHttpRequest.prototype;
    var open = proto.open;
    var setRequestHeader = proto.setRequestHeader;
    var send = proto.send;
    var state = new WeakMap();
    proto.open = function (method, url) {
      state.set(this, {method: String(method || 'GET').toUpperCase(), url: absolute(url),
                       headers: {}, started: 0, failure: undefined});
      return open.apply(this, arguments);
    };
    proto.setRequestHeader = function (name, value) {
      var request = state.get(this);
      if (request) request.headers[String(name).toLowerCase()] = cut(String(value), maxData);
      return setRequestHeader.apply(this, arguments);
    };
    proto.send = function () {
      var request = state.get(this);
      if (request && !request.listening) {
        request.listening = true;
        var xhr = this;
        ['error', 'abort', 'timeout'].forEach(function (type) {
          xhr.addEventListener(type, function () { request.failure = type; });
        });
        xhr.addEventListener('loadend', function () {
          var entry = {
            api: 'xhr', method: request.method, url: request.url,
            status: request.failure ? 0 : xhr.status, durationMs: now() - request.started,
            requestHeaders: request.headers,
            responseHeaders: request.failure ? {} : parseHeaderBlock(xhr.getAllResponseHeaders())
          };
          if (request.failure) entry.error = request.failure;
          emit('network', entry);
        });
      }
      if (request) {
        request.started = now();
        request.failure = undefined;
      }
      return send.apply(this, arguments);
    };
  }

  // WebSocket.
  if (typeof WebSocket === 'function') {
    var NativeWebSocket = WebSocket;
    var describeData = function (data) {
      if (typeof data === 'string') return cut(data, maxData);
      var size = data && (data.byteLength !== undefined ? data.byteLength : data.size);
      return '[binary ' + (Number(size) || 0) + ' bytes]';
    };
    var Watched = class WebSocket extends NativeWebSocket {
      constructor(url, protocols) {
        if (arguments.length > 1) super(url, protocols); else super(url);
        var address = cut(String(this.url), maxText);
        this.addEventListener('open', function () {
          emit('websocket', {url: address, event: 'open'});
        });
        this.addEventListener('message', function (event) {
          emit('websocket', {url: address, event: 'message', data: describeData(event.data)});
        });
        this.addEventListener('error', function () {
          emit('websocket', {url: address, event: 'error'});
        });
        this.addEventListener('close', function (event) {
          emit('websocket', {url: address, event: 'close', code: event.code,
                             reason: cut(String(event.reason || ''), maxData)});
        });
      }
      send(data) {
        emit('websocket', {url: cut(String(this.url), maxText), event: 'send',
                           data: describeData(data)});
        return super.send(data);
      }
    };
    globalThis.WebSocket = Watched;
  }

  // Navigations: the document itself, then changes made by history and the hash.
  var lastUrl = location.href;
  function navigated() {
    var url = location.href;
    if (url === lastUrl) return;
    emit('navigation', {url: cut(url, maxText), from: cut(lastUrl, maxText)});
    lastUrl = url;
  }
  emit('navigation', {url: cut(lastUrl, maxText)});
  ['pushState', 'replaceState'].forEach(function (name) {
    var original = history[name];
    if (typeof original !== 'function') return;
    history[name] = function () {
      var result = original.apply(this, arguments);
      navigated();
      return result;
    };
  });
  addEventListener('popstate', navigated);
  addEventListener('hashchange', navigated);
})();
