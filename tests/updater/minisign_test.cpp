/*
 * Checks minisign key and signature parsing and verification with keys the test fixture makes, and
 * checks that the configured public key parses. A signature is either prehashed, verified against
 * the digest from MinisignHasher, or legacy, verified against the raw data. Each case names the
 * error expected when one part is altered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/update_fixture.h"
#include "updater/minisign.h"

namespace fs = std::filesystem;
using namespace tavrin;
using namespace tavrin::testing;

TEST(Minisign, VerifiesBothFormsAndRefusesEveryTampering) {
    TestKey key, other;
    const std::string package = "\x7f" "ELF new build of the executable";
    auto hash_of = [](std::string_view data) {
        MinisignHasher hasher;
        hasher.update({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
        return hasher.finish();
    };
    // The signature's own prehashed flag decides what is verified: the raw bytes for a legacy
    // signature, otherwise the digest of the data.
    auto verify = [&](const TestKey& by, const std::string& sig_text, std::string_view data) -> Result<void> {
        auto k = TRY(parse_minisign_key_base64(by.public_base64()));
        auto s = TRY(parse_minisign_signature_base64(b64(sig_text)));
        if (!s.prehashed) return verify_minisign(k, s, {reinterpret_cast<const unsigned char*>(data.data()), data.size()});
        auto hash = hash_of(data);
        return verify_minisign(k, s, hash);
    };
    std::string tampered_comment = key.sign(package);
    // Both timestamp fields are 20 characters, so only the trusted comment changes. The package
    // signature still verifies, but the one over the comment does not.
    tampered_comment.replace(tampered_comment.find("timestamp:1765800000"), 20, "timestamp:1999999999");
    struct Case {
        const char* what;
        const TestKey& verifier;
        std::string signature;
        std::string data;
        std::string error;  // empty: verifies
    } cases[] = {
        {"prehashed", key, key.sign(package), package, ""},
        {"legacy", key, key.sign(package, true), package, ""},
        {"another key", other, key.sign(package), package,
         "the update was signed with another key (key id " + minisign_key_id_text(key.id) + ", expected " +
             minisign_key_id_text(other.id) + ")"},
        {"tampered package", key, key.sign(package), package + "!", "the update package's signature does not verify"},
        {"tampered legacy package", key, key.sign(package, true), "x" + package,
         "the update package's signature does not verify"},
        {"tampered trusted comment", key, tampered_comment, package,
         "the update signature's trusted comment does not verify"},
        {"not a signature file", key, "hello\n", package, "the update signature is not a minisign signature file"},
    };
    for (const Case& c : cases) {
        auto verified = verify(c.verifier, c.signature, c.data);
        if (c.error.empty()) EXPECT_TRUE(verified) << c.what << ": " << verified.error();
        else EXPECT_EQ(verified ? std::string("verified") : verified.error(), c.error) << c.what;
    }
}

TEST(Minisign, ReadsTheConfiguredKey) {
    // The compiled-in key file names its key id in its untrusted comment, as minisign writes it.
    Json config = Json::parse(slurp(TAVRIN_CONFIG_JSON));
    // The configured value is the whole key file in Base64, comment line included, which the
    // checks below decode.
    std::string configured = config["plugins"]["updater"]["pubkey"];
    EXPECT_EQ(configured.size(), 152u);
    auto key = parse_minisign_key_base64(configured);
    ASSERT_TRUE(key) << key.error();
    // The decoded file is shorter than its Base64 text, so a buffer of the text's length is
    // enough. size receives the decoded length.
    std::vector<unsigned char> file(configured.size());
    size_t size = 0;
    ASSERT_EQ(sodium_base642bin(file.data(), file.size(), configured.data(), configured.size(), nullptr, &size, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    std::string text(file.begin(), file.begin() + static_cast<long>(size));
    // The untrusted comment is the file's first line, up to the first line break.
    EXPECT_NE(text.substr(0, text.find('\n')).find(minisign_key_id_text(key->key_id)), std::string::npos) << text;
    // Base64 that decodes to a file without a key is refused, and so is text that is not Base64 at
    // all.
    EXPECT_FALSE(parse_minisign_key_base64(b64("untrusted comment: x\nnot a key\n")));
    EXPECT_FALSE(parse_minisign_key_base64("!!"));
}
