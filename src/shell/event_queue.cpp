#include "shell/event_queue.h"

#include <algorithm>

namespace tavrin::shell {

namespace {

// One evaluated script: the bytes it releases once the page has run it.
struct Delivery {
    EventQueue* queue;
    size_t bytes;
};

}  // namespace

void EventQueue::attach(WebKitWebView* view) {
    std::lock_guard lock(mutex_);
    view_ = view;
    main_thread_ = std::this_thread::get_id();
}

void EventQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    view_ = nullptr;
    pending_.clear();
    queued_bytes_ = 0;
    room_.notify_all();
}

Result<void> EventQueue::push(const std::string& name, const Json& payload) {
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    size_t bytes = name.size() + text.size();
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() != main_thread_)
        room_.wait(lock, [&] { return closed_ || queued_bytes_ == 0 || queued_bytes_ + bytes <= limit; });
    if (closed_) return fail("the window is gone");
    pending_.emplace_back(name, std::move(text));
    queued_bytes_ += bytes;
    if (!scheduled_) {
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
    }
    return {};
}

void EventQueue::release(size_t bytes) {
    std::lock_guard lock(mutex_);
    queued_bytes_ -= std::min(queued_bytes_, bytes);
    room_.notify_all();
}

void EventQueue::evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    // A failed evaluation (the page reloading) has taken its events all the same.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
        g_object_unref(value);
    delivery->queue->release(delivery->bytes);
    delete delivery;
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
    size_t bytes = 0;
    for (const auto& [name, payload] : batch) bytes += name.size() + payload.size();
    if (!view || batch.empty()) {
        self->release(bytes);
        return G_SOURCE_REMOVE;
    }
    std::string script;
    script.reserve(bytes + 8 * batch.size() + 32);
    script += "window.__TAVRIN__.deliver([";
    for (const auto& [name, payload] : batch) {
        script += '[';
        script += Json(name).dump();
        script += ',';
        script += payload;
        script += "],";
    }
    script += "]);";
    batch.clear();
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, evaluated, new Delivery{self, bytes});
    return G_SOURCE_REMOVE;
}

}  // namespace tavrin::shell
