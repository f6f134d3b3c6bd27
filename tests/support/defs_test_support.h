// Runs a command of the real table, names a listing's records, and makes file writes fail for a while, for the
// definition tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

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

// The names of a listing's records in its order; none, and a failure, when it failed.
template <class T>
std::vector<std::string> names_of(const Result<std::vector<T>>& listed) {
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> names;
    if (listed)
        for (const T& item : *listed) names.push_back(item.name);
    return names;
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
