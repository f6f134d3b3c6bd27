// A flag set once from any thread, whose descriptor turns readable when it is set: a wait in poll that watches it
// wakes at once, with no polling interval.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tavrin {

class CancelFlag {
public:
    // An eventfd behind the flag; fails with the system's text when none can be had.
    static Result<std::shared_ptr<CancelFlag>> make();

    void set();
    bool is_set() const { return set_.load(); }
    // Readable once set; for poll only, never read. Valid until release.
    int fd() const { return fd_.get(); }
    // Closes the descriptor once nothing waits on it any more; the flag can still be set and read.
    void release();

    explicit CancelFlag(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    std::atomic<bool> set_{false};
    std::mutex mutex_;  // between set and release
    UniqueFd fd_;
};

}  // namespace tavrin
