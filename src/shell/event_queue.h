// Events to the page from any thread: queued under a mutex and delivered by one idle callback per
// main-loop turn that evaluates a single script holding every queued event, in order.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tavrin::shell {

class EventQueue {
public:
    // Main thread: the view that receives the events, until close().
    void attach(WebKitWebView* view);
    // Main thread: the window is gone; later pushes fail.
    void close();
    // Any thread.
    Result<void> push(const std::string& name, const Json& payload);

private:
    static gboolean drain(gpointer self);

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> pending_;
    bool scheduled_ = false;
    bool closed_ = false;
    WebKitWebView* view_ = nullptr;
};

}  // namespace tavrin::shell
