// Minisign public keys and signatures, verified with libsodium (Ed25519): the prehashed form "ED" signs the
// BLAKE2b-512 hash of the file, the legacy form "Ed" the file itself; a global signature covers the
// signature and its trusted comment.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base/result.h"

namespace tavrin {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignKey {
    MinisignKeyId key_id{};
    std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    MinisignKeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

inline constexpr size_t minisign_hash_bytes = 64;

// The BLAKE2b-512 hash that the prehashed form signs, fed as the file arrives.
class MinisignHasher {
public:
    MinisignHasher();
    void update(std::span<const unsigned char> bytes);
    std::array<unsigned char, minisign_hash_bytes> finish();

private:
    crypto_generichash_state state_;
};

// The public key file's text ("untrusted comment: ..." and the Base64 key line), or that text in Base64.
Result<MinisignKey> parse_minisign_key(std::string_view file_text);
Result<MinisignKey> parse_minisign_key_base64(std::string_view base64_of_file);
// The signature file's four lines, or that text in Base64.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);
Result<MinisignSignature> parse_minisign_signature_base64(std::string_view base64_of_file);

// Checks the key id, the signature over `signed_data` (the BLAKE2b-512 hash of the file for the prehashed
// form, the whole file for the legacy form) and the global signature over the trusted comment.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                             std::span<const unsigned char> signed_data);

// Key ids as minisign prints them: 16 upper-case hex digits of the little-endian number.
std::string minisign_key_id_text(const MinisignKeyId& id);

}  // namespace tavrin
