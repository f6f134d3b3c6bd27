/*
 * Checks base64_encode with the standard alphabet and '=' padding, using short inputs, high and
 * control bytes, and the encoded length of a large input.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrin;

TEST(Base64, StandardAlphabetWithPadding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    std::vector<Case> cases = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
        {"\x1b[0m\xe2\x94", "G1swbeKU"},
    };
    for (auto& c : cases) EXPECT_EQ(base64_encode(c.bytes.data(), c.bytes.size()), c.text);
    std::string full(8192, '\x80');
    // 8192 bytes make 2731 three-byte groups, the last one short, and 2731 × 4 gives 10924
    // characters once padded.
    EXPECT_EQ(base64_encode(full.data(), full.size()).size(), 10924u);
}
