#include "bridge.h"

#include <webkit2/webkit2.h>

#include "bridge_scripts.h"
#include "guarded.h"
#include "qor/shell/bridge_message.h"
#include "qor/shell/grants.h"
#include "qor/shell/local_origin.h"
#include "shell.h"

namespace qor::shell {

namespace {

struct Handler {
  Shell* shell;
  std::shared_ptr<WindowEntry> entry;
  // Bytes of the window's messages whose calls are not yet answered (main thread only). It outlives a
  // document: what a page that is gone left waiting still counts for the window, not for the next page.
  std::shared_ptr<HeldCallBytes> held = std::make_shared<HeldCallBytes>();
};

// The one answer of a call, delivered on the main thread from whichever thread a command answers on.
// It travels as the reply's error text, so that no script value is made on this side: a value needs a
// JavaScriptCore context, and holding the engine's (which it releases once unused for a while, as
// behind an open backup dialog) made our unref tear its virtual machine down and crash inside
// JavaScriptCore, while a context of our own puts a second virtual machine beside the engine's.
// An answer for a document that has been replaced since the call is dropped: the reply is released
// unanswered, and the engine answers nobody.
// `held` bytes of the window's count are given back with the answer.
Responder responder_for(Shell& shell, const std::shared_ptr<WindowEntry>& entry, WebKitScriptMessageReply* reply,
                        std::optional<std::int64_t> id, const std::string& command,
                        const std::shared_ptr<HeldCallBytes>& count = nullptr, std::size_t held = 0) {
  // Every call is answered exactly once (the Responder sees to it), so the answer releases the reply.
  webkit_script_message_reply_ref(reply);
  auto main = shell.main;
  std::weak_ptr<WindowEntry> caller = entry;
  const auto document = entry->document;
  return Responder(
      [main, caller, document, reply, id, count, held](bool ok, std::string text) {
        on_main_thread(*main, [caller, document, reply, id, ok, text = std::move(text), count, held] {
          if (count) count->give_back(document, held);
          auto entry = caller.lock();
          if (entry && entry->view != nullptr && entry->document == document) {
            webkit_script_message_reply_return_error_message(reply, answer_envelope(id, ok, text).c_str());
          }
          webkit_script_message_reply_unref(reply);
        });
      },
      command.empty() ? std::string(kMalformedCall) : "Command " + echoed(command) + " ended without an answer");
}

void on_message(Handler& h, JSCValue* value, WebKitScriptMessageReply* reply) {
  Shell& shell = *h.shell;
  const auto& entry = h.entry;
  auto relayed = relayed_text(value);
  if (!relayed) {
    responder_for(shell, entry, reply, std::nullopt, "").reject(std::string(kMalformedCall));
    return;
  }
  // Refused unread; the relay answers it under the id its call began with.
  const std::size_t size = relayed->size();
  if (!h.held->take(entry->document, size)) {
    responder_for(shell, entry, reply, std::nullopt, "").reject(std::string(kCallDataWaiting));
    return;
  }
  auto read = read_bridge_message(*relayed);
  relayed.reset();  // the call holds what it needs of it
  if (!read) {
    responder_for(shell, entry, reply, read.error().id, "", h.held, size).reject(read.error().text);
    return;
  }
  BridgeCall& call = read.value();
  Responder responder = responder_for(shell, entry, reply, call.id, call.command, h.held, size);

  // The stamp is the calling document's; the view may already show another one (a navigation has begun).
  const bool local = is_local_call(call.origin, entry->current_url());
  if (auto refusal = check_command_grant(shell.context.grants, call.command, entry->label, local)) {
    responder.reject(*refusal);
    return;
  }

  if (call.command == kEventListen || call.command == kEventUnlisten) {
    const bool listen = call.command == kEventListen;
    auto subscription = read_subscription(call.args, listen);
    if (!subscription) {
      responder.reject(subscription.error());
      return;
    }
    if (listen) {
      if (entry->listeners.size() >= kMaxListeners && !entry->listeners.contains(subscription->listener)) {
        responder.reject(std::string(kTooManyListeners));
        return;
      }
      entry->listeners[subscription->listener] = std::move(subscription->event);
    } else {
      entry->listeners.erase(subscription->listener);
    }
    responder.resolve(nlohmann::json(subscription->listener).dump());
    return;
  }

  Invoke invoke{call.command, shell.handle(entry), std::move(call.args), responder, entry->document};
  bool taken = false;
  if (call.command.rfind("plugin:", 0) == 0) {
    const auto bar = call.command.find('|');
    const auto plugin_name = call.command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    for (auto& plugin : shell.plugins) {
      if (plugin.name() == plugin_name) taken = plugin.handler()(shell.app(), invoke);
    }
  } else if (shell.handler) {
    taken = shell.handler(shell.app(), invoke);
  }
  if (!taken) responder.reject("Command " + echoed(call.command) + " not found");
}

}  // namespace

std::optional<std::string> relayed_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  // The length (UTF-16 units, never more than the UTF-8 bytes) is read off the engine's value, so an
  // oversized text is never converted; a converted one is at most three bytes a unit, and its bytes are
  // held to the bound by read_bridge_message. The relay counts in bytes already, so only a message that
  // did not come through it meets that second check, one at a time on the main thread.
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const bool fits = length != nullptr && jsc_value_is_number(length) && jsc_value_to_double(length) <= kMaxBridgeMessage;
  if (length != nullptr) g_object_unref(length);
  if (!fits) return std::nullopt;
  char* text = jsc_value_to_string(value);
  std::string out = text;
  g_free(text);
  return out;
}

WebKitUserContentManager* make_bridge_content(Shell& shell, const std::shared_ptr<WindowEntry>& entry) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* page = webkit_user_script_new(bridge::kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::kLocalDocuments,
                                                  bridge::kShellDocuments);
  WebKitUserScript* relay = webkit_user_script_new_for_world(bridge::kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::kWorld,
                                                             bridge::kLocalDocuments, bridge::kShellDocuments);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge::kHandler, bridge::kWorld);

  auto* handler = new Handler{&shell, entry};
  g_signal_connect_data(
      content, "script-message-with-reply-received::qor",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) -> gboolean {
        auto* h = static_cast<Handler*>(p);
        guarded([&] { on_message(*h, value, reply); });
        return TRUE;
      }),
      handler, [](gpointer p, GClosure*) { delete static_cast<Handler*>(p); }, GConnectFlags(0));
  return content;
}

}  // namespace qor::shell
