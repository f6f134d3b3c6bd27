/*
 * Carries event lines from any thread into the page's stream pipe. push appends to pending_ and
 * schedules drain on the main loop. drain moves the lines to unsent_, and write_out feeds them
 * into the non-blocking pipe. A writable watch writes whatever did not fit. Until attach runs,
 * main_thread_ matches no thread, so any push may wait.
 */
#include "shell/event_queue.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>

#include <algorithm>

#include "os/fd_io.h"

namespace tavrin::shell {

void EventQueue::attach() {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
}

Result<GInputStream*> EventQueue::open_stream() {
    // A new page replaces the earlier one: its watch and unsent lines go, and pending_ and the
    // unread count restart at zero.
    if (stream_) end_stream();
    Pipe pipe = TRY(make_pipe());
    TRY(set_nonblocking(pipe.write));
    // The view answers the page's request once it has read the stream's first bytes: an empty line, at once.
    TRY(write_some(pipe.write, "\n"));
    stream_ = std::move(pipe.write);
    std::lock_guard lock(mutex_);
    // The leading newline counts as unread, like the bytes of any pushed line.
    unread_bytes_ += 1;
    // Lines pushed before any stream was open wait in pending_; drain is scheduled to send them
    // into this pipe.
    if (!pending_.empty()) schedule();
    // TRUE hands the read end, released from the Pipe, to the stream to close.
    return g_unix_input_stream_new(pipe.read.release(), TRUE);
}

void EventQueue::end_stream() {
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    drop_stream();
}

void EventQueue::drop_stream() {
    stream_.reset();
    unsent_.clear();
    unsent_at_ = 0;
    std::lock_guard lock(mutex_);
    pending_.clear();
    unread_bytes_ = 0;
    room_.notify_all();
}

void EventQueue::close() {
    end_stream();
    std::lock_guard lock(mutex_);
    closed_ = true;
    room_.notify_all();
}

Result<void> EventQueue::push(const std::string& name, const Json& payload) {
    std::string line = '[' + Json(name).dump() + ',' + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "]\n";
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() != main_thread_)
        room_.wait(lock, [&] { return closed_ || unread_bytes_ == 0 || unread_bytes_ + line.size() <= limit; });
    if (closed_) return fail("the window is gone");
    pending_ += line;
    unread_bytes_ += line.size();
    schedule();
    return {};
}

void EventQueue::schedule() {
    // At most one idle callback is queued. drain clears scheduled_ under the lock before taking
    // pending_, so a later push queues another.
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
}

void EventQueue::taken(size_t bytes) {
    std::lock_guard lock(mutex_);
    // Clamped, so a count above what is unread leaves zero rather than wrapping the unsigned
    // value.
    unread_bytes_ -= std::min(unread_bytes_, bytes);
    room_.notify_all();
}

gboolean EventQueue::drain(gpointer data) {
    auto* self = static_cast<EventQueue*>(data);
    std::string lines;
    {
        std::lock_guard lock(self->mutex_);
        self->scheduled_ = false;
        if (!self->stream_) return G_SOURCE_REMOVE;  // the lines wait for a page's stream
        lines.swap(self->pending_);
    }
    if (self->unsent_.empty()) self->unsent_.swap(lines);
    else self->unsent_ += lines;
    // A watch already present writes the appended lines itself; otherwise write_out sends now, and
    // a watch is added only when the pipe filled.
    if (!self->watch_ && self->write_out()) self->watch_ = g_unix_fd_add(self->stream_.get(), G_IO_OUT, writable, self);
    return G_SOURCE_REMOVE;
}

gboolean EventQueue::writable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<EventQueue*>(data);
    if (self->write_out()) return G_SOURCE_CONTINUE;
    self->watch_ = 0;
    return G_SOURCE_REMOVE;
}

// Writes what the pipe takes; true while lines wait for room. A page that has gone (its end closed) takes nothing
// more, and its stream ends.
bool EventQueue::write_out() {
    while (unsent_at_ < unsent_.size()) {
        Result<size_t> wrote = write_some(stream_, std::string_view(unsent_).substr(unsent_at_));
        if (!wrote) {
            drop_stream();
            return false;
        }
        // Zero means the pipe is full; the rest stays from unsent_at_ on for the watch.
        if (*wrote == 0) return true;
        unsent_at_ += *wrote;
    }
    unsent_.clear();
    unsent_at_ = 0;
    return false;
}

}  // namespace tavrin::shell
