/*
 * Receives the page's script messages, checks each one against the invoke key, and routes the
 * command either to a plugin operation or to the registered command table. The command gets a
 * Responder that can answer the page later from any thread. Reply objects are referenced when a
 * message arrives and released on the main thread once the last copy of the responder is gone.
 * Messages that fail the check are held unanswered in shell.refused until reset_bridge releases
 * them.
 */
#include "shell/bridge.h"

#include <atomic>
#include <functional>

#include "api/dispatcher.h"
#include "base/json.h"
#include "shell/plugins.h"

namespace tavrin::shell {

namespace {

// Runs fn on the main thread: at once when called there, else at the next main-loop turn.
void on_main_thread(std::function<void()> fn) {
    // A null context means the default main context. The destroy notify deletes the heap copy of
    // fn after it has run.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One request's reply channel; its WebKit objects are only touched on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    // The first call to the responder wins; later calls return at once.
    std::atomic<bool> answered{false};
};

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
    auto* raw = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
    // The deleter itself hops to the main thread, so the last copy of the responder may be dropped
    // on any thread without touching WebKit objects off the main thread.
    std::shared_ptr<PendingReply> pending(raw, [](PendingReply* p) {
        on_main_thread([p] {
            webkit_script_message_reply_unref(p->reply);
            g_object_unref(p->js);
            delete p;
        });
    });
    return [pending](Result<Json> result) {
        if (pending->answered.exchange(true)) return;
        Json body = result ? Json{{"ok", std::move(*result)}} : Json{{"err", std::move(result).error()}};
        // Serialized on the calling thread, with invalid UTF-8 replaced rather than raising an
        // error; only the hand-off to JavaScript waits for the main thread.
        std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
        // The lambda holds its own copy of pending, so the reply objects stay alive until the
        // answer has been delivered.
        on_main_thread([pending, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(pending->js, text.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        });
    };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    Json request;
    Result<Json> parsed = fail("the request is not a text");
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        // A refused text still shows its invoke key, which comes first, so its sender hears why.
        parsed = parse_json(text, {}, &request);
        g_free(text);
        if (parsed) request = std::move(*parsed);
    }
    const Json* key = request.is_object() ? &request["key"] : nullptr;
    const Json* cmd = request.is_object() ? &request["cmd"] : nullptr;
    // cmd is dereferenced only after key proved that request is an object, so it is non-null
    // there.
    if (!key || !key->is_string() || *key != shell.registrations.invoke_key || !cmd->is_string()) {
        // Refused before routing: kept unanswered (a released reply would answer undefined).
        shell.refused.push_back(webkit_script_message_reply_ref(reply));
        return TRUE;
    }
    std::string name = cmd->get<std::string>();
    Payload payload;
    // A request carrying "bytes" is marked binary and its args are ignored; otherwise args is
    // moved into the payload.
    if (request.contains("bytes")) payload.is_bytes = true;
    else payload.json = std::move(request["args"]);

    Responder respond = make_responder(reply, jsc_value_get_context(message));
    // A text whose key checked out but which failed to parse is answered with the parse error
    // instead of being routed.
    if (!parsed) {
        respond(fail(std::move(parsed).error()));
        return TRUE;
    }
    CommandCall call{name, payload, *shell.registrations.state, shell.app, respond, &shell};
    // Names that start with "plugin:" go to the framework's plugins. Any other name goes to the
    // application's command table, and a name the table lacks is answered with a not-found error.
    if (name.starts_with("plugin:")) {
        run_plugin_operation(shell, call);
    } else if (!dispatch_command(call, shell.registrations.commands)) {
        respond(fail(command_not_found_text(name)));
    }
    return TRUE;
}

}  // namespace

void install_bridge(Shell& shell, WebKitUserContentManager* content) {
    // The detailed signal name picks out only messages sent to the bridge's handler.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + bridge_handler_name).c_str(),
                     G_CALLBACK(on_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name, nullptr);
    // The extra script is appended to the bridge's text, so it runs after the bridge has captured
    // the globals it relies on.
    std::string source = bridge_script(shell.registrations.invoke_key, shell.context->account_url) + shell.registrations.extra_script;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void reset_bridge(Shell& shell) {
    shell.listeners.clear();
    // Each reply held by on_message is released once, and the list is emptied so a later reset
    // releases nothing twice.
    for (WebKitScriptMessageReply* reply : shell.refused) webkit_script_message_reply_unref(reply);
    shell.refused.clear();
}

}  // namespace tavrin::shell
