/*
 * Answers requests on the application's URL scheme from a table of Brotli-compressed files linked
 * into the program. Each file is unpacked anew on every request and sent with no-store caching and
 * the page's content security policy. The events path is handled differently: it opens only for a
 * request whose header carries the invoke key, and it is answered with an open-ended stream from
 * the event queue. register_asset_scheme hands WebKit a heap Served bundle that every request
 * reads, and page_policy builds the policy string that bundle carries.
 */
#include "shell/asset_scheme.h"

#include <brotli/decode.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ranges>

#include "text/strings.h"
#include "text/uri.h"

namespace tavrin::shell {

// A linear search by exact path, so "/index.html" and "index.html" differ; if paths repeat, the
// first match wins.
const PackedAsset* find_asset(std::span<const PackedAsset> assets, std::string_view path) {
    auto it = std::find_if(assets.begin(), assets.end(), [&](const PackedAsset& a) { return a.path == path; });
    return it == assets.end() ? nullptr : &*it;
}

Result<std::string> unpack_asset(const PackedAsset& asset) {
    // The output is sized to the recorded raw size up front, and the decoder is not given room to
    // grow it. A result shorter than the raw size also counts as damage.
    std::string out(asset.raw_size, '\0');
    size_t size = out.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.raw_size)
        return fail("packed file " + std::string(asset.path) + " is damaged");
    return out;
}

namespace {

// The scheme://host[:port] of an http or https address; empty for anything else.
std::string web_origin(const std::string& url) {
    auto uri = parse_uri(url);
    // An address that does not parse, uses another scheme or has no host gives an empty origin,
    // which page_policy treats as nothing to add.
    if (!uri || (uri->scheme != "https" && uri->scheme != "http") || uri->host.empty()) return {};
    bool ipv6 = uri->host.find(':') != std::string::npos;
    std::string origin = uri->scheme + "://" + (ipv6 ? "[" + uri->host + "]" : uri->host);
    // A port of 0 or below adds nothing to the origin.
    if (uri->port > 0) origin += ":" + std::to_string(uri->port);
    return origin;
}

// The data the scheme handler reads on every request. events is borrowed, so the queue must
// outlive the registration.
struct Served {
    std::span<const PackedAsset> assets;
    std::string policy;
    EventQueue* events;
    std::string invoke_key;
};

// Answers with `stream`, of `length` bytes (-1 while unknown); takes the stream.
void respond_with_stream(WebKitURISchemeRequest* request, const std::string& policy, int status, const char* reason,
                         std::string_view mime, GInputStream* stream, gint64 length) {
    // WebKit reads the body from the stream. A length of -1 lets the event stream run with no
    // known end.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    std::string content_type(mime);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, status, reason);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Both references dropped here belong to this function: the caller hands the stream over, and
    // the response was created here.
    g_object_unref(response);
    g_object_unref(stream);
}

void respond(WebKitURISchemeRequest* request, const std::string& policy, int status, const char* reason,
             std::string_view mime, GBytes* body) {
    respond_with_stream(request, policy, status, reason, mime, g_memory_input_stream_new_from_bytes(body),
                        static_cast<gint64>(g_bytes_get_size(body)));
}

void respond_text(WebKitURISchemeRequest* request, const std::string& policy, int status, const char* reason,
                  const std::string& text) {
    // The text goes into a heap copy that the GBytes frees when its last reference goes, so the
    // bytes stay valid for as long as they are read.
    auto* owned = new std::string(text);
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    respond(request, policy, status, reason, "text/plain", bytes);
    g_bytes_unref(bytes);
}

// The bridge's stream of events; only a request with the invoke key opens it, so no other script of the page can
// take the events from the bridge.
void serve_events(WebKitURISchemeRequest* request, const Served& served) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, events_key_header) : nullptr;
    // A missing header and a wrong key both get 403; the key is compared with the copy held in
    // Served.
    if (!key || key != served.invoke_key) {
        respond_text(request, served.policy, 403, "Forbidden", "the event stream needs the invoke key");
        return;
    }
    // Each successful open takes a new stream from the queue. A failure to open is answered with
    // 500 and its error text.
    Result<GInputStream*> stream = served.events->open_stream();
    if (!stream) {
        respond_text(request, served.policy, 500, "Internal Server Error", stream.error());
        return;
    }
    respond_with_stream(request, served.policy, 200, "OK", "application/x-ndjson", *stream, -1);
}

// The packed bytes are read once per load: their pages go back to the page cache instead of staying resident.
void drop_packed_pages(const PackedAsset& asset) {
    // Only whole pages inside the packed bytes are dropped: begin rounds the start up and end
    // rounds the end down. With 4096-byte pages, data at 0x1100 of size 0x3000 gives 0x2000 to
    // 0x4000, which is two pages; the edge pages shared with other data stay.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = (reinterpret_cast<uintptr_t>(asset.data) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(asset.data) + asset.size) & ~(page - 1);
    // A file smaller than a page leaves end at or below begin, so nothing is advised.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& served = *static_cast<const Served*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    // An empty path or the root serves index.html, so the start URL needs no file name.
    if (path.empty() || path == "/") path = "/index.html";
    // The events path is matched before the table, so a packed file at that path would never be
    // served.
    if (path == events_path) return serve_events(request, served);
    const PackedAsset* asset = find_asset(served.assets, path);
    // A missing file becomes a failure with the text "Not Found". The branch below can then tell a
    // 404 (no asset) from a 500 (an asset that failed to unpack).
    Result<std::string> body = asset ? unpack_asset(*asset) : fail("Not Found");
    if (!body) {
        if (asset) respond_text(request, served.policy, 500, "Internal Server Error", body.error());
        else respond_text(request, served.policy, 404, "Not Found", body.error());
        return;
    }
    // Reached only after a successful unpack, so asset is non-null here.
    drop_packed_pages(*asset);
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    respond(request, served.policy, 200, "OK", asset->mime, bytes);
    g_bytes_unref(bytes);
}

}  // namespace

// The configured policy comes back unchanged when it is empty or when the account address has no
// web origin.
std::string page_policy(std::string_view configured, const std::string& account_url) {
    std::string origin = web_origin(account_url);
    if (configured.empty() || origin.empty()) return std::string(configured);
    std::string policy;
    bool added = false;
    // Each ";"-separated directive is trimmed of spaces, dropped if empty, and rejoined with "; ".
    for (auto part : configured | std::views::split(';')) {
        std::string_view directive(part.begin(), part.end());
        // In an all-space directive, find_first_not_of returns npos; min clamps that to the size,
        // which leaves the view empty.
        directive.remove_prefix(std::min(directive.size(), directive.find_first_not_of(' ')));
        // On an empty view, find_last_not_of gives npos, and npos + 1 wraps to 0, so substr keeps
        // nothing.
        directive = directive.substr(0, directive.find_last_not_of(' ') + 1);
        if (directive.empty()) continue;
        std::string text(directive);
        if (directive.substr(0, directive.find(' ')) == "connect-src" && !added) {
            // 'none' admits nothing, so it goes when the origin comes in.
            text = replace_all(text, " 'none'", "") + " " + origin;
            added = true;
        }
        policy += (policy.empty() ? "" : "; ") + text;
    }
    // If there is no connect-src directive, the origin gets one of its own, appended last.
    if (!added) policy += (policy.empty() ? "" : "; ") + ("connect-src " + origin);
    return policy;
}

void register_asset_scheme(WebKitWebContext* context, std::span<const PackedAsset> assets, std::string policy,
                           EventQueue& events, std::string invoke_key) {
    // The destroy callback deletes the Served bundle when WebKit drops the registration.
    webkit_web_context_register_uri_scheme(context, app_scheme, serve,
                                           new Served{assets, std::move(policy), &events, std::move(invoke_key)},
                                           [](gpointer p) { delete static_cast<Served*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marked secure so that pages from the scheme count as a secure origin, and CORS-enabled so
    // that cross-origin requests involving it follow CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
}

}  // namespace tavrin::shell
