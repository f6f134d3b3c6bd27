// Events to the page from any thread: queued under a mutex and delivered by one idle callback per
// main-loop turn that evaluates a single script holding every queued event, in order.
// The bytes queued or still being evaluated by the page are bounded: past `limit`, a push from another thread
// waits until the page has taken enough, so a thread that emits faster than the page runs slows to its pace.
#pragma once

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tavrin::shell {

class EventQueue {
public:
    static constexpr size_t limit = 8 << 20;

    // Main thread: the view that receives the events, until close().
    void attach(WebKitWebView* view);
    // Main thread: the window is gone; later pushes fail, and waiting ones fail at once.
    void close();
    // Any thread. The main thread, which delivers, never waits; a single event larger than `limit` waits only
    // until nothing else is queued.
    Result<void> push(const std::string& name, const Json& payload);

private:
    static gboolean drain(gpointer self);
    static void evaluated(GObject* view, GAsyncResult* result, gpointer delivery);
    void release(size_t bytes);

    std::mutex mutex_;
    std::condition_variable room_;
    std::vector<std::pair<std::string, std::string>> pending_;
    size_t queued_bytes_ = 0;  // payloads pending or in scripts the page has not finished
    bool scheduled_ = false;
    bool closed_ = false;
    WebKitWebView* view_ = nullptr;
    std::thread::id main_thread_;
};

}  // namespace tavrin::shell
