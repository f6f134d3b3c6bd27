#include "text/base64.h"

#include <glib.h>

namespace tavrin {

std::string base64_encode(const char* bytes, size_t size) {
    std::string out((size / 3 + 1) * 4 + 4, '\0');  // what the encoder may write, per its documentation
    gint state = 0;
    gint save = 0;
    auto* text = out.data();
    gsize n = g_base64_encode_step(reinterpret_cast<const guchar*>(bytes), size, FALSE, text, &state, &save);
    n += g_base64_encode_close(FALSE, text + n, &state, &save);
    out.resize(n);
    return out;
}

}  // namespace tavrin
