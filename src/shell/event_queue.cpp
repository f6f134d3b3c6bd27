#include "shell/event_queue.h"

namespace tavrin::shell {

void EventQueue::attach(WebKitWebView* view) {
    std::lock_guard lock(mutex_);
    view_ = view;
}

void EventQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    view_ = nullptr;
    pending_.clear();
}

Result<void> EventQueue::push(const std::string& name, const Json& payload) {
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    if (closed_) return fail("the window is gone");
    pending_.emplace_back(name, std::move(text));
    if (!scheduled_) {
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    }
    return {};
}

gboolean EventQueue::drain(gpointer data) {
    auto* self = static_cast<EventQueue*>(data);
    std::vector<std::pair<std::string, std::string>> batch;
    WebKitWebView* view;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->pending_);
        self->scheduled_ = false;
        view = self->view_;
    }
    if (!view || batch.empty()) return G_SOURCE_REMOVE;
    size_t length = 32;
    for (const auto& [name, payload] : batch) length += name.size() + payload.size() + 8;
    std::string script;
    script.reserve(length);
    script += "window.__TAVRIN__.deliver([";
    for (const auto& [name, payload] : batch) {
        script += '[';
        script += Json(name).dump();
        script += ',';
        script += payload;
        script += "],";
    }
    script += "]);";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace tavrin::shell

