/*
 * Parses minisign public key and signature files and checks signatures against them with
 * libsodium's Ed25519 and BLAKE2b routines. Both parsers split the text into lines with lines_of
 * and check the comment prefixes. They then Base64-decode the key or signature line and copy fixed
 * byte ranges out of it: a two-letter algorithm tag, the eight-byte key id, then the key or
 * signature. The *_base64 variants first decode a whole file that was itself Base64-encoded and
 * then parse the resulting text. MinisignHasher builds the BLAKE2b-512 hash that the prehashed
 * form signs, and verify_minisign checks the key id, the signature over the given data and the
 * global signature, in that order.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavrin {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The buffer is sized for the largest possible output: each 4 characters give at most 3 bytes,
// plus 3 spare for a trailing partial group, so 56 characters get room for 45 bytes. The decode
// must consume the whole text, because end is compared with the text's end. No characters are
// passed to be skipped, so trailing junk or whitespace makes it fail rather than being dropped.
Result<std::vector<unsigned char>> decode_base64(std::string_view text, std::string_view what) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    size_t size = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail(std::string(what) + " is not valid Base64");
    // Shrinks the buffer to the bytes actually decoded, so the callers' exact length checks (42,
    // 74, 64) see the real size.
    out.resize(size);
    return out;
}

// The file's lines without their line ends ("\n" or "\r\n"); a final line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // The loop stops once the text is empty, so a final "\n" adds no empty line: "k\r\nv\n" gives
    // "k" and "v". An inner blank line still counts, so "k\n\nv" gives three lines, which fails
    // the parsers' exact line-count checks.
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// This is the outer layer of the *_base64 forms: the decoded bytes are the text of a key or
// signature file, parsed afterwards line by line.
Result<std::string> decode_file_text(std::string_view base64, std::string_view what) {
    auto bytes = TRY(decode_base64(base64, what));
    return std::string(bytes.begin(), bytes.end());
}

// sodium_init may be called repeatedly; it returns 1 when already initialised, which is not below
// zero, so only a real failure aborts.
void init_sodium() {
    if (sodium_init() < 0) std::abort();  // only when the system offers no random source
}

}  // namespace

// An unkeyed (nullptr, 0) BLAKE2b state with a 64-byte output, matching minisign_hash_bytes.
MinisignHasher::MinisignHasher() {
    init_sodium();
    crypto_generichash_init(&state_, nullptr, 0, minisign_hash_bytes);
}

void MinisignHasher::update(std::span<const unsigned char> bytes) {
    crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

// Call once, after the last update; the result is the value passed to verify_minisign for the
// prehashed form.
std::array<unsigned char, minisign_hash_bytes> MinisignHasher::finish() {
    std::array<unsigned char, minisign_hash_bytes> hash;
    crypto_generichash_final(&state_, hash.data(), hash.size());
    return hash;
}

// A key file has exactly two lines: the untrusted comment and the Base64 key. The decoded 42 bytes
// are a 2-byte "Ed" tag, the 8-byte key id at offset 2 and the 32-byte Ed25519 key at offset 10.
Result<MinisignKey> parse_minisign_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return fail("the update key is not a minisign public key file");
    auto bytes = TRY(decode_base64(lines[1], "the update key"));
    if (bytes.size() != 42 || std::memcmp(bytes.data(), "Ed", 2) != 0)
        return fail("the update key is not a minisign Ed25519 public key");
    MinisignKey key;
    std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(key.public_key.data(), bytes.data() + 10, 32);
    return key;
}

Result<MinisignKey> parse_minisign_key_base64(std::string_view base64_of_file) {
    auto text = TRY(decode_file_text(base64_of_file, "the update key"));
    return parse_minisign_key(text);
}

// A signature file has exactly four lines: untrusted comment, Base64 signature, trusted comment
// and Base64 global signature. The 74 decoded bytes are a 2-byte tag, the 8-byte key id at offset
// 2 and the 64-byte signature at offset 10.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail("the update signature is not a minisign signature file");
    auto sig = TRY(decode_base64(lines[1], "the update signature"));
    if (sig.size() != 74) return fail("the update signature has the wrong length");
    MinisignSignature out;
    // The tag picks what the signature covers: "ED" means the BLAKE2b-512 hash of the file, "Ed"
    // the file itself. Any other tag is refused here, before verification.
    if (std::memcmp(sig.data(), "ED", 2) == 0) out.prehashed = true;
    else if (std::memcmp(sig.data(), "Ed", 2) == 0) out.prehashed = false;
    else return fail("the update signature uses an unknown algorithm");
    std::memcpy(out.key_id.data(), sig.data() + 2, 8);
    std::memcpy(out.signature.data(), sig.data() + 10, 64);
    // The comment is kept byte for byte after its prefix, tabs included, because the global
    // signature covers exactly these bytes.
    out.trusted_comment = lines[2].substr(trusted_prefix.size());
    auto global = TRY(decode_base64(lines[3], "the update signature's global signature"));
    if (global.size() != 64) return fail("the update signature's global signature has the wrong length");
    std::memcpy(out.global_signature.data(), global.data(), 64);
    return out;
}

Result<MinisignSignature> parse_minisign_signature_base64(std::string_view base64_of_file) {
    auto text = TRY(decode_file_text(base64_of_file, "the update signature"));
    return parse_minisign_signature(text);
}

Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                             std::span<const unsigned char> signed_data) {
    init_sodium();
    // The key id is compared first so that a package signed with another key is reported with both
    // ids in readable form instead of as a bare verification failure.
    if (sig.key_id != key.key_id)
        return fail("the update was signed with another key (key id " + minisign_key_id_text(sig.key_id) +
                    ", expected " + minisign_key_id_text(key.key_id) + ")");
    // signed_data is whatever the caller passes, the 64-byte hash or the whole file; the choice by
    // sig.prehashed is made by the caller, not here.
    if (crypto_sign_verify_detached(sig.signature.data(), signed_data.data(), signed_data.size(),
                                    key.public_key.data()) != 0)
        return fail("the update package's signature does not verify");
    // The global signature's message is the 64 raw signature bytes followed directly by the
    // trusted comment text, with no separator.
    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.public_key.data()) != 0)
        return fail("the update signature's trusted comment does not verify");
    return {};
}

std::string minisign_key_id_text(const MinisignKeyId& id) {
    char text[17];
    // Bytes are printed from last to first, so an id stored as 01 02 03 04 05 06 07 08 prints
    // "0807060504030201". Each snprintf of size 3 writes two digits and a NUL, and the next pair
    // overwrites that NUL. The 17th byte holds the final NUL, which the returned string leaves
    // out.
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", id[7 - i]);
    return std::string(text, 16);
}

}  // namespace tavrin
