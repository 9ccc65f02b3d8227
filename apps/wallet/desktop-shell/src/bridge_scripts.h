// The page side of the desktop bridge: a page-world script that gives the page `invokeCommand`,
// `listenEvent` and `isDesktopShell`, and an isolated-world relay that alone can reach the native
// message handler. Both are injected into the top frame only, before any page script runs, and only
// into documents of the local origin. The relay stamps every call with its own document's origin,
// which the page's scripts cannot change from their world.
#pragma once

#include <string_view>

#include "qor/shell/bridge_message.h"

namespace qor::shell::bridge {

inline constexpr const char* kWorld = "qor-bridge";
inline constexpr const char* kHandler = "qor";
// The documents the scripts are injected into: the shell's local origin. The http(s) form on the local
// host name is not served by this shell, so a document there is not ours and gets nothing.
inline constexpr const char* kLocalDocuments[] = {"qor://localhost/*", nullptr};
// The shell's own pages (the notice that the display stopped) need no bridge and get none.
inline constexpr const char* kShellDocuments[] = {"qor://localhost/qor-shell/*", nullptr};

inline constexpr const char* kPageScript = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const CALL = "qor-bridge:call", ANSWER = "qor-bridge:answer";
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;
  document.addEventListener(ANSWER, (event) => {
    if (typeof event.detail !== "string") return;
    let message;
    try { message = JSON.parse(event.detail); } catch { return; }
    if (message.kind === "answer") {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (!message.ok) { call.reject(String(message.text)); return; }
      let value;
      try { value = JSON.parse(message.text); } catch (error) { call.reject(String(error)); return; }
      call.resolve(value);
    } else if (message.kind === "event") {
      for (const id of message.listeners) {
        const listener = handlers.get(id);
        // An event meant for the document before this one may carry an id that this one gave another event.
        if (!listener || listener.name !== message.event) continue;
        try { listener.handler({ event: message.event, id, payload: message.payload }); }
        catch (error) { setTimeout(() => { throw error; }); }
      }
    }
  });
  const invokeCommand = (command, args = {}, options = undefined) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try { text = JSON.stringify({ id, command: String(command), args: args ?? {}, options: options ?? null }); }
    catch (error) { reject(String(error)); return; }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent(CALL, { detail: text }));
  });
  const listenEvent = async (event, handler, options = undefined) => {
    const name = String(event);
    const id = nextId++;
    handlers.set(id, { name, handler });
    try {
      await invokeCommand("plugin:event|listen", { event: name, handler: id, target: options?.target ?? null });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return async () => {
      handlers.delete(id);
      await invokeCommand("plugin:event|unlisten", { event: name, eventId: id });
    };
  };
  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  define("__QOR_DESKTOP_SHELL__", true);
  define("invokeCommand", invokeCommand);
  define("listenEvent", listenEvent);
  define("isDesktopShell", () => window.__QOR_DESKTOP_SHELL__ === true);
})();)JS";

inline constexpr const char* kRelayScript = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const CALL = "qor-bridge:call", ANSWER = "qor-bridge:answer";
  const native = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qor;
  if (!native) return;
  const ORIGIN = location.origin;
  const LIMIT = 2097152, HELD = 8388608, MALFORMED = "Malformed command call";
  const WAITING = "Too much command data waiting for answers";
  const answer = (text) => document.dispatchEvent(new CustomEvent(ANSWER, { detail: text }));
  // The id as invokeCommand writes it first, read without parsing a text that may be huge.
  const leadingId = (text) => {
    const found = /^\{"id":(\d{1,15})[,}]/.exec(text.slice(0, 32));
    return found ? Number(found[1]) : null;
  };
  const refuse = (text, why = MALFORMED) => answer(JSON.stringify({ kind: "answer", id: leadingId(text), ok: false, text: why }));
  // Bytes of the text in UTF-8, as the shell reads it: a unit below 0x80 is one byte, below 0x800 two,
  // a surrogate two (four the pair), any other three.
  const WIDE = /[^\u0000-\u007f]/;
  const utf8Length = (text) => {
    if (!WIDE.test(text)) return text.length;
    let bytes = text.length;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      if (unit >= 0x80) bytes += unit < 0x800 || (unit >= 0xd800 && unit <= 0xdfff) ? 1 : 2;
    }
    return bytes;
  };
  // What this document has sent and not yet had answered; the shell holds the same bound per document.
  let held = 0;
  document.addEventListener(CALL, (event) => {
    if (typeof event.detail !== "string") return;
    const text = event.detail;
    // The shell refuses a longer message too; refused here, it is never copied into the host.
    if (text.length > LIMIT) { refuse(text); return; }
    const relayed = JSON.stringify({ origin: ORIGIN, call: text });
    const size = relayed.length > LIMIT ? LIMIT + 1 : utf8Length(relayed);
    if (size > LIMIT) { refuse(text); return; }
    if (held + size > HELD) { refuse(text, WAITING); return; }
    held += size;
    // The shell sends its answer as the reply's error text; any other failure is the engine's own.
    native.postMessage(relayed).then(() => { held -= size; }, (error) => {
      held -= size;
      const reply = String(error && error.message || error);
      let message = null;
      try { message = JSON.parse(reply); } catch {}
      if (message !== null && typeof message === "object" && message.kind === "answer") {
        // A refusal the shell could not read an id from still reaches this call's caller.
        if (message.id === null && leadingId(text) !== null) { message.id = leadingId(text); answer(JSON.stringify(message)); return; }
        answer(reply);
        return;
      }
      let id = null;
      try { id = JSON.parse(text).id; } catch {}
      answer(JSON.stringify({ kind: "answer", id, ok: false, text: reply }));
    });
  });
  Object.defineProperty(window, "__qorDeliver", { value: answer });
})();)JS";

// The relay refuses what the shell would, with the same text: change them together.
static_assert(kMaxBridgeMessage == 2097152 && kMaxHeldCallBytes == 8388608 &&
              kMalformedCall == "Malformed command call" &&
              kCallDataWaiting == "Too much command data waiting for answers" &&
              std::string_view(kRelayScript).find(R"(const LIMIT = 2097152, HELD = 8388608, MALFORMED = "Malformed command call";
  const WAITING = "Too much command data waiting for answers";)") != std::string_view::npos);

}  // namespace qor::shell::bridge
