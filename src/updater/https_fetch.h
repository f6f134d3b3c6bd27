// HTTPS requests, each made by a short-lived helper process with libcurl (fetch_helper.cpp), so the TLS libraries
// never load into the application: certificate and host verified, redirects followed to HTTPS addresses only,
// time-outs and a size cap.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace tavrin {

struct FetchOptions {
    std::string ca_file;  // authorities trusted in place of the system's (tests only); empty: the system's
    uint64_t max_bytes = 0;
    long connect_timeout_s = 30;
    long stall_timeout_s = 60;  // gives up when less than one byte a second arrives for this long
    long total_timeout_s = 0;   // 0: no limit
};

// "https://..." in any letter case.
bool is_https_url(std::string_view url);

// The body of a GET, at most max_bytes.
Result<std::string> fetch_text(const std::string& url, const FetchOptions& options);

struct DownloadSink {
    std::function<void(std::optional<uint64_t> content_length)> started;  // once, before the first chunk
    std::function<Result<void>(std::span<const unsigned char> chunk)> chunk;
};

// Streams the body of a GET to the sink; a failing chunk ends the transfer with that chunk's error.
Result<void> download(const std::string& url, const FetchOptions& options, const DownloadSink& sink);

}  // namespace tavrin
