// Events to the page from any thread. The page reads them from one streamed answer of the application's scheme,
// a line of JSON ([name, payload]) each: pushes queue lines under a mutex, and one idle callback per main-loop turn
// writes them into that stream's pipe, as much as it takes, a watch writing the rest once it has room.
// The bytes pushed that the page has not yet read are bounded: the page says how many it has read, and past
// `limit` a push from another thread waits until it has, so a thread that emits faster than the page runs slows to
// its pace. Events are lines of a stream rather than scripts the view evaluates: a script's text and its literals
// stay outside the page's collected heap until the engine drops its code, which a flood of output outpaced by
// hundreds of MiB.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace tavrin::shell {

class EventQueue {
public:
    static constexpr size_t limit = 8 << 20;

    // Main thread: this thread delivers. What is pushed waits for a page to open its stream.
    void attach();
    // Main thread: the readable end of a new page's stream, which starts with what waits. An earlier page's
    // stream ends, with what was pushed for it and not read.
    Result<GInputStream*> open_stream();
    // Main thread: the page has read `bytes` more of its stream.
    void taken(size_t bytes);
    // Main thread: the window is gone; later pushes fail, and waiting ones fail at once.
    void close();
    // Any thread. The main thread, which delivers, never waits; a single event larger than `limit` waits only
    // until nothing else is unread.
    Result<void> push(const std::string& name, const Json& payload);

private:
    void schedule();  // under mutex_
    static gboolean drain(gpointer self);
    static gboolean writable(gint fd, GIOCondition condition, gpointer self);
    bool write_out();
    void end_stream();
    void drop_stream();

    std::mutex mutex_;
    std::condition_variable room_;
    std::string pending_;     // lines not yet taken by the main thread
    size_t unread_bytes_ = 0;  // pushed, and not yet read by the page
    bool scheduled_ = false;
    bool closed_ = false;
    std::thread::id main_thread_;
    // main thread only
    UniqueFd stream_;       // the writable end of the page's stream
    std::string unsent_;    // lines for the stream that its pipe has not taken yet, from unsent_at_ on
    size_t unsent_at_ = 0;
    guint watch_ = 0;       // waits for room in the pipe
};

}  // namespace tavrin::shell
