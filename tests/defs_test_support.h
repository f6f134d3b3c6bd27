// Runs a command of the real table, and makes file writes fail for a while, for the definition tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "api/dispatcher.h"

namespace tavrin::testing {

inline Result<Json> call_command(std::string_view name, Json args) {
    AppState state;
    AppHandle app;
    Payload payload{std::move(args)};
    Result<Json> reply = fail("no reply");
    CommandCall call{name, payload, state, app, [&](Result<Json> r) { reply = std::move(r); }};
    if (!dispatch_command(call)) return fail("unknown command");
    return reply;
}

// Files cannot grow beyond a few bytes while this lives (writes fail with EFBIG, also for root).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_{};
};

}  // namespace tavrin::testing
