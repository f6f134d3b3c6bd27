// The HTTPS transfer itself, run as a short-lived helper process so that libcurl and the TLS libraries never load
// into the application: certificate and host verified, redirects followed to HTTPS addresses only, time-outs and a
// size cap. Usage: <helper> <url> <ca file or ""> <max bytes or 0> <connect s> <stall s> <total s or 0>.
// Writes the body as frames (fetch_frames.h) to standard output; exits 0 once all of it was written.
#include <curl/curl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "updater/fetch_frames.h"

namespace {

namespace frames = tavrin::fetch_frames;

// Loops over partial writes and retries EINTR; a failed or zero-byte write, such as EPIPE once the
// reader has closed, returns false.
bool write_all(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A 3-byte chunk, for example, goes out as 'C', the value 3 in four host-order bytes, then the 3
// bytes.
bool write_frame(char tag, const void* data, size_t size) {
    char header[frames::header_size];
    header[0] = tag;
    auto length = static_cast<uint32_t>(size);
    std::memcpy(header + 1, &length, sizeof length);
    return write_all(header, sizeof header) && write_all(static_cast<const char*>(data), size);
}

// State shared by main and on_body through CURLOPT_WRITEDATA; main reads it after
// curl_easy_perform to pick the exit code and message.
struct Transfer {
    CURL* curl = nullptr;
    uint64_t max_bytes = 0;
    uint64_t received = 0;
    bool started = false;
    bool unread = false;  // the application stopped reading
    std::string error{};  // why a chunk was refused
};

// Sends the length frame once, either before the first chunk or, for an empty body, at the end; -1
// means no length was announced.
bool announce(Transfer& t) {
    if (t.started) return true;
    t.started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    int64_t announced = length;
    return write_frame(frames::length, &announced, sizeof announced);
}

// Called by curl for each piece of body; curl passes a size of 1, so the third argument is the
// byte count.
size_t on_body(char* data, size_t, size_t size, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (!announce(t)) {
        t.unread = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t.received += size;
    // With a cap of 100 and 90 bytes received, a 20-byte piece brings the count to 110 and is
    // refused whole, none of it sent.
    if (t.max_bytes && t.received > t.max_bytes) {
        t.error = "the response is larger than " + std::to_string(t.max_bytes) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    if (!write_frame(frames::chunk, data, size)) {
        t.unread = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size;
}

// Exit 1 when the reason frame was written, 2 when even that failed.
int failed(const std::string& why) { return write_frame(frames::error, why.data(), why.size()) ? 1 : 2; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    // Ignored so that a closed pipe makes write fail with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    const char* url = argv[1];
    const std::string ca_file = argv[2];
    const uint64_t max_bytes = std::strtoull(argv[3], nullptr, 10);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return failed("out of memory");
    Transfer t{.curl = curl.get(), .max_bytes = max_bytes};
    char message[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url);
    // The first request and every redirect are limited to https; a redirect elsewhere ends in
    // CURLE_UNSUPPORTED_PROTOCOL, reported below.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    // HTTP error statuses end the transfer as errors instead of passing the error page on as body.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::strtol(argv[4], nullptr, 10));
    // A transfer slower than 1 byte per second for the stall time is aborted.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::strtol(argv[5], nullptr, 10));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, std::strtol(argv[6], nullptr, 10));
    // Lets curl refuse a response whose announced length is over the cap; on_body enforces the cap
    // when no length is given.
    if (max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Tavrin updater");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    CURLcode code = curl_easy_perform(c);
    // On success the reader still gets a length frame, since on_body sends it only when a chunk
    // arrives.
    if (code == CURLE_OK) return announce(t) ? 0 : 2;  // an empty body
    // When the output is already broken, no error frame is attempted.
    if (t.unread) return 2;
    if (!t.error.empty()) return failed(t.error);
    if (code == CURLE_UNSUPPORTED_PROTOCOL) return failed("redirected to an address that is not https");
    if (code == CURLE_FILESIZE_EXCEEDED)
        return failed("the response is larger than " + std::to_string(max_bytes) + " bytes");
    return failed(message[0] ? message : curl_easy_strerror(code));
}
