#include "shell/asset_scheme.h"

#include <brotli/decode.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tavrin::shell {

const PackedAsset* find_asset(std::span<const PackedAsset> assets, std::string_view path) {
    auto it = std::find_if(assets.begin(), assets.end(), [&](const PackedAsset& a) { return a.path == path; });
    return it == assets.end() ? nullptr : &*it;
}

Result<std::string> unpack_asset(const PackedAsset& asset) {
    std::string out(asset.raw_size, '\0');
    size_t size = out.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.raw_size)
        return fail("packed file " + std::string(asset.path) + " is damaged");
    return out;
}

namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime, GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    std::string content_type(mime);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, status, reason);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The packed bytes are read once per load: their pages go back to the page cache instead of staying resident.
void drop_packed_pages(const PackedAsset& asset) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = (reinterpret_cast<uintptr_t>(asset.data) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(asset.data) + asset.size) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* assets = static_cast<std::span<const PackedAsset>*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    const PackedAsset* asset = find_asset(*assets, path);
    Result<std::string> body = asset ? unpack_asset(*asset) : fail("Not Found");
    if (!body) {
        auto* text = new std::string(body.error());
        GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, text);
        if (asset) respond(request, 500, "Internal Server Error", "text/plain", bytes);
        else respond(request, 404, "Not Found", "text/plain", bytes);
        g_bytes_unref(bytes);
        return;
    }
    drop_packed_pages(*asset);
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    respond(request, 200, "OK", asset->mime, bytes);
    g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::span<const PackedAsset> assets) {
    webkit_web_context_register_uri_scheme(context, app_scheme, serve, new std::span<const PackedAsset>(assets),
                                           [](gpointer p) { delete static_cast<std::span<const PackedAsset>*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
}

}  // namespace tavrin::shell
