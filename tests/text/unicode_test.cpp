#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavrin;

TEST(Unicode, Case) {
    struct Case {
        std::string in, lower, upper;
    };
    const Case cases[] = {
        {"Hello", "hello", "HELLO"},
        {"straße", "straße", "STRASSE"},
        {"ﬁx", "ﬁx", "FIX"},
        {"ᾳ", "ᾳ", "ΑΙ"},
        {"ŉ", "ŉ", "ʼN"},
        {"ǅ", "ǆ", "Ǆ"},
        {"İ", "i\xCC\x87", "İ"},
        {"ΣΑΣ", "σας", "ΣΑΣ"},
        {"Σ", "σ", "Σ"},
        {"ΑΣ.", "ας.", "ΑΣ."},
        {"ΑΣ'Α", "ασ'α", "ΑΣ'Α"},
        {"Α.Σ", "α.ς", "Α.Σ"},
        {"ΑΣ Β", "ας β", "ΑΣ Β"},
        {"1Σ", "1σ", "1Σ"},
        {"ΑΣ\xCC\x81", "ας\xCC\x81", "ΑΣ\xCC\x81"},
        {"a\xFF" "B", "a\xFF" "b", "A\xFF" "B"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    }
}

TEST(Unicode, Trim) {
    struct Case {
        std::string in, both, start, end;
    };
    const Case cases[] = {
        {"  a b \t\n", "a b", "a b \t\n", "  a b"},
        {"\xE3\x80\x80x\xC2\xA0", "x", "x\xC2\xA0", "\xE3\x80\x80x"},  // ideographic and no-break spaces
        {"\xE2\x80\xA8x\xC2\x85", "x", "x\xC2\x85", "\xE2\x80\xA8x"},  // line separator, next line
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
        {" \xFF ", "\xFF", "\xFF ", " \xFF"},
        {"   ", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.both) << c.in;
        EXPECT_EQ(trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    }
}

TEST(Unicode, Alphanumeric) {
    struct Case {
        char32_t c;
        bool alnum;
    };
    const Case cases[] = {
        {U'a', true},     {U'7', true},  {U'é', true},  {U'ß', true},     {U'中', true},
        {U'Ⅻ', true},     {U'²', true},  {U'½', true},  {U'٣', true},     {U'ⓐ', true},
        {0x093F, true},  // Devanagari vowel sign I (a mark with the Alphabetic property)
        {0x0902, true},  // Devanagari anusvara
        {0x094D, false},  // virama
        {0x0301, false},  // combining acute accent
        {U'-', false},    {U'_', false}, {U' ', false}, {U'€', false},    {U'…', false},
        {U'😀', false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_alphanumeric(c.c), c.alnum) << static_cast<uint32_t>(c.c);
}

TEST(Unicode, LossyUtf8ReplacesEachMaximalIllFormedSubsequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain é 😀", "plain é 😀"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82" "x", r + "x"},                      // a truncated three-byte sequence is one subpart
        {"\xF0\x9F\x98" "!", r + "!"},                  // so is a truncated four-byte one
        {"\xF0\x9F\x98", r},                            // also at the very end
        {"\xC0\xAF", r + r},                            // C0 never starts a sequence
        {"\xED\xA0\x80", r + r + r},                    // a surrogate: ED allows only 80..9F next
        {"\xE0\x80\x80", r + r + r},                    // overlong
        {"\xF4\x90\x80\x80", r + r + r + r},            // beyond U+10FFFF
        {"\x80\x80", r + r},                            // lone continuation bytes, one each
        {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},   // the subpart ends where a new sequence starts
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}
