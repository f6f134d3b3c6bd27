/*
 * Wraps GLib's address parser, copying each part into owned strings before the GUri is released.
 */
#include "text/uri.h"

#include <glib.h>

#include <memory>

namespace tavrin {

std::optional<Uri> parse_uri(const std::string& text) {
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr),
                                                      g_uri_unref);
    // A parse failure gives a null pointer and so no address; the unique_ptr releases the GUri on
    // every return.
    if (!uri) return std::nullopt;
    // Absent parts come back as null and become empty strings, except userinfo, which stays
    // distinguishable as none.
    auto or_empty = [](const char* s) { return std::string(s ? s : ""); };
    const char* userinfo = g_uri_get_userinfo(uri.get());
    return Uri{.scheme = or_empty(g_uri_get_scheme(uri.get())),
               .userinfo = userinfo ? std::optional<std::string>(userinfo) : std::nullopt,
               .host = or_empty(g_uri_get_host(uri.get())),
               .port = g_uri_get_port(uri.get()),
               .path = or_empty(g_uri_get_path(uri.get()))};
}

}  // namespace tavrin
