#include "text/base64.h"

#include <openssl/evp.h>

namespace tavrin {

std::string base64_encode(const char* bytes, size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');  // the encoder adds a terminating NUL
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes),
                            static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace tavrin
