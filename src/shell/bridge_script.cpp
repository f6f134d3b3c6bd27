/*
 * Builds the page-side bridge by filling placeholders in a fixed script. The script offers invoke,
 * which sends JSON args or raw bytes as base64 and returns the reply's ok or throws its err. It
 * also offers listen and unlisten over a local handler table. Events arrive through one streaming
 * fetch of the events path, are split into lines on byte 10 across reads, and are delivered as
 * [event, payload]. Every byte read is acknowledged through plugin:event|taken, with at most one
 * acknowledgement in flight. Everything is exposed as a frozen, non-writable window.__TAVRIN__.
 */
#include "shell/bridge.h"

#include "base/json.h"
#include "shell/asset_scheme.h"
#include "text/strings.h"

namespace tavrin::shell {

namespace {

// Runs at document start, before any page script: everything it relies on is captured here, so page
// code cannot later hook postMessage or JSON.stringify to read the key.
constexpr const char* script_template = R"JS((() => {
  const key = "@KEY@";
  const channel = window.webkit.messageHandlers.@HANDLER@;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toBase64 = window.btoa.bind(window);
  const fromCharCode = String.fromCharCode;
  const isView = ArrayBuffer.isView;
  const freeze = Object.freeze;
  const reportError = console.error.bind(console);
  const fetchEvents = window.fetch.bind(window);
  const decoder = new TextDecoder();
  const handlers = new Map();
  let nextHandler = 1;

  function bytesToBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += fromCharCode(...bytes.subarray(i, i + 0x8000));
    return toBase64(text);
  }

  function invoke(cmd, args) {
    let message;
    if (args instanceof ArrayBuffer || isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = stringify({ key, cmd, bytes: bytesToBase64(bytes) });
    } else {
      message = stringify({ key, cmd, args: args === undefined ? null : args });
    }
    return post(message).then((text) => {
      const reply = parse(text);
      if ('err' in reply) throw reply.err;
      return reply.ok;
    });
  }

  function listen(event, handler) {
    const id = nextHandler++;
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    return invoke('plugin:event|listen', { event, handler: id }).then(
      () => id,
      (error) => { forget(event, id); throw error; });
  }

  function forget(event, id) {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    forEvent.delete(id);
    if (forEvent.size === 0) handlers.delete(event);
  }

  function unlisten(event, id) {
    forget(event, id);
    return invoke('plugin:event|unlisten', { event, eventId: id });
  }

  function deliver(event, payload) {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    for (const [id, handler] of [...forEvent]) {
      try { handler({ event, id, payload }); } catch (error) { reportError(error); }
    }
  }

  // The native side sends no more while too many bytes of the stream are unread, so every byte read is told, in
  // one call at a time.
  let unacknowledged = 0;
  let acknowledging = false;
  function acknowledge(bytes) {
    unacknowledged += bytes;
    if (acknowledging || unacknowledged === 0) return;
    acknowledging = true;
    const told = unacknowledged;
    unacknowledged = 0;
    invoke('plugin:event|taken', { bytes: told }).catch(reportError).finally(() => {
      acknowledging = false;
      acknowledge(0);
    });
  }

  const noBytes = new Uint8Array(0);
  function joined(head, tail) {
    if (!head.length) return tail.slice();
    const bytes = new Uint8Array(head.length + tail.length);
    bytes.set(head);
    bytes.set(tail, head.length);
    return bytes;
  }

  // Events come as the lines of one streamed answer, [event, payload] each, after an empty first line. Each line
  // is found in the bytes read and decoded alone, as no newline is part of a UTF-8 character: the text of an event
  // is made once, however fast the events come.
  async function readEvents(reader) {
    let rest = noBytes;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      let start = 0;
      for (let end = value.indexOf(10); end >= 0; start = end + 1, end = value.indexOf(10, start)) {
        const line = rest.length ? joined(rest, value.subarray(start, end)) : value.subarray(start, end);
        rest = noBytes;
        if (!line.length) continue;
        const [event, payload] = parse(decoder.decode(line));
        deliver(event, payload);
      }
      if (start < value.length) rest = joined(rest, value.subarray(start));
      acknowledge(value.length);
    }
  }

  // What the native side emits before the stream is open waits for it there.
  fetchEvents('@EVENTS_URL@', { headers: { '@KEY_HEADER@': key }, cache: 'no-store' }).then((response) => {
    if (!response.ok) throw new Error('the event stream answered ' + response.status);
    return readEvents(response.body.getReader());
  }).catch(reportError);

  Object.defineProperty(window, '__TAVRIN__', {
    value: freeze({ os: '@OS@', config: freeze({ accountUrl: @ACCOUNT_URL@ }), invoke, listen, unlisten }),
  });
})();
)JS";

}  // namespace

// The invoke key is replaced last, so its text is never scanned for another placeholder.
std::string bridge_script(const std::string& invoke_key, const std::string& account_url) {
    // In the template, listen registers its handler locally before asking the native side and
    // forgets it if that fails. Delivery iterates a copy of the handler map, so a handler may
    // unlisten while events are being delivered, and its errors are reported rather than thrown.
    std::string script = script_template;
    // dump quotes and escapes the address, turning a"b into "a\"b", because the placeholder in the
    // template has no quotes of its own.
    script = replace_all(script, "@ACCOUNT_URL@", Json(account_url).dump());  // a JSON string is a JS string literal
    script = replace_all(script, "@HANDLER@", bridge_handler_name);
    script = replace_all(script, "@OS@", "linux");
    script = replace_all(script, "@EVENTS_URL@", std::string(app_origin) + events_path);
    // The same header name that serve_events reads, so the fetch carries the key where the native
    // side looks for it.
    script = replace_all(script, "@KEY_HEADER@", events_key_header);
    script = replace_all(script, "@KEY@", invoke_key);  // Z85 has no quote or backslash
    return script;
}

}  // namespace tavrin::shell
