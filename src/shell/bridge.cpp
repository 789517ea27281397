/*
 * Connects the page's script calls to the native side. attach_bridge registers the "morvex" reply
 * handler and injects the bridge script, with this run's key built into it. on_message refuses any
 * message unless the view is on the app origin and the message's key equals shell.bridge_key;
 * otherwise it dispatches by op to the command table, the external opener, desktop notifications
 * or the stored deep link. Each answer goes through a host::Reply from make_reply, which can be
 * called from any thread and always delivers on the UI thread. emit_event goes the other way: it
 * evaluates a script that calls the page's internal emit.
 */
#include "bridge.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bridge_script.h"
#include "host/config.h"
#include "host/navigation.h"
#include "web_view.h"

namespace morvex::shell {

namespace {

// One pending answer to the page. Owned by whoever answers it; the reply and
// the script context are kept alive until then.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  // Takes its own references to the reply and the context, so both outlive the signal handler that
  // received them.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // The value travels as JSON text and is parsed by the page's bridge
  // script, which keeps the key order of the host's records.
  void answer(const Result<std::string>& result) {
    // A failure rejects the page's promise with the error text. A success resolves it with a JS
    // string holding JSON text, which the page's script then parses.
    if (!result) {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      return;
    }
    JSCValue* value = jsc_value_new_string(context, result.value().c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Carries one result to the main loop. Its shared_ptr keeps the PendingReply alive until the
// queued answer has run.
struct CrossThreadAnswer {
  std::shared_ptr<PendingReply> pending;
  Result<std::string> result;
};

// Answers on the UI thread whichever thread the command finished on.
host::Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  // WebKit objects may only be released on the UI thread, so whichever thread
  // drops the last reference, the reply itself is freed there.
  auto pending = std::shared_ptr<PendingReply>(new PendingReply(reply, context), [](PendingReply* p) {
    // The custom deleter frees the PendingReply at once on the UI thread; on any other thread, it
    // queues the delete on the default main context.
    if (g_main_context_is_owner(g_main_context_default())) {
      delete p;
      return;
    }
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          delete static_cast<PendingReply*>(data);
          return G_SOURCE_REMOVE;
        },
        p, nullptr);
  });
  // Called on the UI thread, the reply answers immediately. From another thread, it moves the
  // result into a heap job that the default main context runs once; the destroy notify then
  // deletes the job and drops its reference to the PendingReply.
  return [pending](Result<std::string> result) {
    if (g_main_context_is_owner(g_main_context_default())) {
      pending->answer(result);
      return;
    }
    auto* job = new CrossThreadAnswer{pending, std::move(result)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<CrossThreadAnswer*>(data)->pending->answer(
              static_cast<CrossThreadAnswer*>(data)->result);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<CrossThreadAnswer*>(data); });
  };
}

// Returns an empty string when the property is missing or not a string. A message without a key
// therefore compares unequal to the per-run key.
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

// The JSON form of a property; null when absent or not representable.
nlohmann::json json_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  nlohmann::json out = nullptr;
  // Undefined and null both become JSON null. Text that fails to parse comes back from the
  // non-throwing parse as discarded, and is turned into null as well.
  if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text) out = nlohmann::json::parse(text, nullptr, false);
    if (out.is_discarded()) out = nullptr;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

// The body is set only when it is non-empty, so a notification can carry just a title.
void send_notification(Shell& shell, const std::string& title, const std::string& body) {
  GNotification* notification = g_notification_new(title.c_str());
  if (!body.empty()) g_notification_set_body(notification, body.c_str());
  g_application_send_notification(G_APPLICATION(shell.app), nullptr, notification);
  g_object_unref(notification);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  // The reply is made before any check, and each branch below calls it exactly once, the refusal
  // included.
  host::Reply answer = make_reply(reply, jsc_value_get_context(message));

  // Only the program's own page, holding this run's key, may call the host.
  const char* uri = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
  // The origin test uses the URI the main view currently shows, and the key test uses the
  // message's own key property.
  if (!uri || !host::is_app_origin(uri) || !jsc_value_is_object(message) ||
      string_property(message, "key") != shell.bridge_key) {
    answer(fail("the host answers only the program's own page"));
    return TRUE;
  }

  std::string op = string_property(message, "op");
  if (op == "invoke") {
    std::string cmd = string_property(message, "cmd");
    // The reply is moved into the command table, which then owns answering it.
    shell.commands.dispatch(cmd, json_property(message, "args"), std::move(answer));
  } else if (op == "open") {
    std::string error;
    if (open_externally(shell, string_property(message, "url"), &error)) {
      // "null" is JSON text, which the page parses to null.
      answer(std::string("null"));
    } else {
      answer(fail(error));
    }
  } else if (op == "notify") {
    send_notification(shell, string_property(message, "title"), string_property(message, "body"));
    answer(std::string("null"));
  } else if (op == "deep_link_current") {
    // Answers with the stored deep link as JSON text.
    answer(shell.deep_links.to_json().dump());
  } else {
    answer(fail("unknown bridge operation \"" + op + "\""));
  }
  // Returning TRUE tells WebKit that the reply is handled here.
  return TRUE;
}

// Flushes stdout straight away, so a process reading the output sees the marker without waiting
// for a buffer to fill.
void on_startup_probe(WebKitUserContentManager*, JSCValue*, gpointer) {
  std::printf("startup-probe first-script\n");
  std::fflush(stdout);
}

}  // namespace

void attach_bridge(Shell& shell, WebKitUserContentManager* manager) {
  // The name "morvex" must match window.webkit.messageHandlers.morvex in the bridge script.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "morvex",
                                                                         nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::morvex", G_CALLBACK(on_message),
                   &shell);
  std::string source = bridge_script(shell.bridge_key, std::string(host::kVersion));
  // The script goes into the top frame only, at document start, so its globals exist before any
  // page script runs.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  // Startup benchmark only: report when the page's first script runs.
  if (std::getenv("MORVEX_STARTUP_PROBE")) {
    webkit_user_content_manager_register_script_message_handler(manager, "morvexStartupProbe");
    g_signal_connect(manager, "script-message-received::morvexStartupProbe",
                     G_CALLBACK(on_startup_probe), nullptr);
    WebKitUserScript* probe =
        webkit_user_script_new(startup_probe_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, probe);
    webkit_user_script_unref(probe);
  }
}

// Does nothing when there is no view or the view has left the app origin, so pages from other
// origins never receive host events.
void emit_event(Shell& shell, std::string_view name, const nlohmann::json& payload) {
  if (!shell.view) return;
  const char* uri = webkit_web_view_get_uri(shell.view);
  if (!uri || !host::is_app_origin(uri)) return;
  // The event name is encoded as a JSON string literal. The payload is dumped with the replace
  // handler, so invalid UTF-8 becomes U+FFFD instead of throwing. The leading guard turns the call
  // into a no-op before the bridge script has defined the internals object.
  std::string script =
      "window.__MORVEX_HOST_INTERNALS__ && window.__MORVEX_HOST_INTERNALS__.emit(" +
      nlohmann::json(std::string(name)).dump() + ", " +
      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  // No callback is given, so the script's result and any error are dropped.
  webkit_web_view_evaluate_javascript(shell.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace morvex::shell
