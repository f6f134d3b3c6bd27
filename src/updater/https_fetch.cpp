#include "updater/https_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavrin {

namespace {

struct Transfer {
    const DownloadSink* sink = nullptr;
    CURL* curl = nullptr;
    uint64_t max_bytes = 0;
    uint64_t received = 0;
    bool started = false;
    std::string error{};  // why a chunk was refused
};

void announce(Transfer& t) {
    if (t.started) return;
    t.started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.sink->started(length >= 0 ? std::optional<uint64_t>(length) : std::nullopt);
}

size_t on_body(char* data, size_t, size_t size, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    announce(t);
    t.received += size;
    if (t.max_bytes && t.received > t.max_bytes) {
        t.error = "the response is larger than " + std::to_string(t.max_bytes) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    auto written = t.sink->chunk({reinterpret_cast<const unsigned char*>(data), size});
    if (!written) {
        t.error = written.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return size;
}

Result<void> perform(const std::string& url, const FetchOptions& options, const DownloadSink& sink) {
    if (!is_https_url(url)) return fail("Refusing " + url + ": only https addresses are allowed");
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("Failed to fetch " + url + ": out of memory");
    Transfer t{.sink = &sink, .curl = curl.get(), .max_bytes = options.max_bytes};
    char message[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_s);
    if (options.max_bytes)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Tavrin updater");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        announce(t);  // an empty body
        return {};
    }
    std::string why;
    if (!t.error.empty()) why = t.error;
    else if (code == CURLE_UNSUPPORTED_PROTOCOL) why = "redirected to an address that is not https";
    else if (code == CURLE_FILESIZE_EXCEEDED) why = "the response is larger than " + std::to_string(options.max_bytes) + " bytes";
    else why = message[0] ? message : curl_easy_strerror(code);
    return fail("Failed to fetch " + url + ": " + why);
}

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] + ('a' - 'A')) : url[i];
        if (c != scheme[i]) return false;
    }
    return true;
}

Result<std::string> fetch_text(const std::string& url, const FetchOptions& options) {
    std::string body;
    DownloadSink sink{.started = [](std::optional<uint64_t>) {},
                      .chunk = [&](std::span<const unsigned char> chunk) -> Result<void> {
                          body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                          return {};
                      }};
    TRY(perform(url, options, sink));
    return body;
}

Result<void> download(const std::string& url, const FetchOptions& options, const DownloadSink& sink) {
    return perform(url, options, sink);
}

}  // namespace tavrin
