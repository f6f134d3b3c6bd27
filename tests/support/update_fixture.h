// For the updater's tests: a minisign key made at test time, update manifests, packages and file contents.
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "text/base64.h"
#include "updater/minisign.h"

namespace tavrin::testing {

namespace fs = std::filesystem;

// Encodes the bytes as they are, including NULs, because the length is passed along with the data.
inline std::string b64(std::string_view bytes) { return base64_encode(bytes.data(), bytes.size()); }

// A minisign key pair made with libsodium, signing in either form.
struct TestKey {
    // The Ed25519 key pair from crypto_sign_keypair, of which the public file embeds the first 32
    // bytes of pk.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Filled with random bytes, so two TestKey objects almost surely carry different key ids.
    MinisignKeyId id;

    TestKey() {
        // libsodium must be initialised before any of its calls, and a failure here stops the test
        // program.
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id.data(), id.size());
    }

    std::string public_file() const {
        // A key record is the two letters "Ed", then the key id, then the 32-byte public key,
        // base64-encoded under an untrusted comment that names the id.
        std::string raw = "Ed" + std::string(id.begin(), id.end()) + std::string(reinterpret_cast<const char*>(pk), 32);
        return "untrusted comment: minisign public key " + minisign_key_id_text(id) + "\n" + b64(raw) + "\n";
    }
    // The whole two-line public key file, encoded once more as a single base64 string.
    std::string public_base64() const { return b64(public_file()); }

    std::string sign(std::string_view data, bool legacy = false,
                     std::string trusted = "timestamp:1765800000\tfile:tavrin\tversion:0.2.2") const {
        std::string signed_data(data);
        // The default form signs the 64-byte BLAKE2b hash of the data and is tagged "ED". The
        // legacy form signs the data itself and is tagged "Ed".
        if (!legacy) {
            unsigned char hash[64];
            crypto_generichash(hash, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            signed_data.assign(reinterpret_cast<const char*>(hash), 64);
        }
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(signed_data.data()),
                             signed_data.size(), sk);
        std::string sig_text(reinterpret_cast<const char*>(sig), 64);
        // The global signature covers the signature bytes followed by the trusted comment, so a
        // changed comment no longer verifies.
        std::string global_input = sig_text + trusted;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), sk);
        // The result has four lines: an untrusted comment, the base64 of tag, key id and
        // signature, the trusted comment, and the base64 global signature.
        return "untrusted comment: signature from minisign secret key\n" +
               b64((legacy ? "Ed" : "ED") + std::string(id.begin(), id.end()) + sig_text) + "\ntrusted comment: " +
               trusted + "\n" + b64(std::string(reinterpret_cast<const char*>(global), 64)) + "\n";
    }
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates no directories, and it replaces any file already at the path.
inline void spit(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The start of an executable of this platform: this test program's own ELF header, then `rest`.
inline std::string executable_package(std::string_view rest) {
    // 64 bytes is the size of an ELF64 header, so the package starts like a real executable of the
    // machine running the tests.
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string header(64, '\0');
    self.read(header.data(), static_cast<std::streamsize>(header.size()));
    return header + std::string(rest);
}

// A JSON manifest with a single platform entry. The version, URL and signature are placed in it
// exactly as given.
inline std::string manifest(std::string_view version, std::string_view url, std::string_view signature_b64) {
    return Json{{"version", version},
                {"notes", "Faster terminals"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature_b64}}}}}}
        .dump();
}

}  // namespace tavrin::testing
