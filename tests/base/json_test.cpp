/*
 * Compares parse_json with the JSON library's own parser. On good text both must give equal values
 * and dumps, and on bad text parse_json must give the library's error wording. Past its depth or
 * byte limit, parse_json refuses the text with a fixed message. An optional third argument
 * receives the top-level object members read before such a refusal. A final test times reading a
 * 100,000-key object against the library's scan of the same text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <time.h>

#include <string>
#include <vector>

#include "base/json.h"

using namespace tavrin;

namespace {

// nested_arrays(3) is "[[[]]]": depth counts the opening brackets.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"a":{"a":…{"a":1}…},"b":2}: the member after the deep one makes the top-level object grow.
std::string nested_objects_then_key(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    // For depth 2 this yields {"a":{"a":1},"b":2}, with one closer fewer than openers because the
    // last brace follows the "b" member; depth must be at least 1.
    text += std::string(depth - 1, '}');
    return text + ",\"b\":2}";
}

std::string wide_object(size_t keys) {
    std::string text = "{";
    // wide_object(2) is {"k0":0,"k1":1}.
    for (size_t i = 0; i < keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

TEST(JsonReader, ReadsWhatTheLibraryReads) {
    for (const char* text : {"null", "true", "-3", "18446744073709551615", "1.5e3", "\"caf\\u00e9 \\ud83d\\ude00\"",
                             "[]", "{}", "[1,[2,{\"x\":[null,false]}],\"s\"]", " {\"z\":1,\"a\":{\"m\":[],\"b\":{}}} "}) {
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, Json::parse(text)) << text;
        EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;  // the same key order
    }
}

TEST(JsonReader, RefusesMalformedTextWithTheReadersDescription) {
    struct Case { const char* text; const char* error; };
    // Each message, line and column included, must match the library's own parse error text
    // exactly.
    for (const Case& c : {Case{"{", "parse error at line 1, column 2: syntax error while parsing object key - unexpected "
                                    "end of input; expected string literal"},
                          Case{"[1] 2", "parse error at line 1, column 5: syntax error while parsing value - unexpected "
                                        "number literal; expected end of input"},
                          Case{"\"\xff\"", "parse error at line 1, column 2: syntax error while parsing value - invalid "
                                           "string: ill-formed UTF-8 byte; last read: '\"\xff'"}}) {
        auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(JsonReader, DepthLimit) {
    const std::string refused = "JSON nested deeper than the limit of 128 levels";
    struct Case { std::string text; bool read; };
    // 128 levels read and 129 are refused, for arrays and for objects that grow after the deep
    // member; texts thousands or a million levels deep must get the same refusal message.
    const std::vector<Case> cases = {
        {nested_arrays(128), true},
        {nested_objects_then_key(128), true},
        {nested_arrays(129), false},
        {nested_objects_then_key(129), false},
        {nested_arrays(50000), false},
        {nested_objects_then_key(50000), false},
        {"{\"args\":" + nested_arrays(1000000) + "}", false},
    };
    for (const Case& c : cases) {
        auto parsed = parse_json(c.text);
        // Failure output shows only the first 20 characters and the length of these long texts.
        ASSERT_EQ(bool(parsed), c.read) << c.text.substr(0, 20) << "… of " << c.text.size() << " bytes";
        if (!c.read) EXPECT_EQ(parsed.error(), refused);
    }

    auto deep = parse_json(nested_objects_then_key(128));
    ASSERT_TRUE(deep);
    EXPECT_EQ((*deep)["b"], 2);
    const Json* inner = &*deep;
    // 127 steps through "a" reach the innermost object, the 128th level.
    for (int level = 1; level < 128; ++level) inner = &(*inner)["a"];
    EXPECT_EQ(*inner, (Json{{"a", 1}}));

    // Two levels of brackets exceed max_depth 1, and the message quotes the configured limit.
    auto shallow = parse_json("[[1]]", {.max_depth = 1});
    ASSERT_FALSE(shallow);
    EXPECT_EQ(shallow.error(), "JSON nested deeper than the limit of 1 levels");
}

TEST(JsonReader, SizeLimitIsCheckedBeforeReading) {
    const JsonLimits small{.max_bytes = 100};
    // Two brackets, two quotes and 96 characters make exactly the 100-byte limit; one more space
    // makes 101 and is refused.
    const std::string fits = "[\"" + std::string(96, 'x') + "\"]";
    ASSERT_EQ(fits.size(), 100u);
    EXPECT_TRUE(parse_json(fits, small));
    auto refused = parse_json(fits + " ", small);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "JSON text of 101 bytes is larger than the limit of 100 bytes");

    // The value alone is max_bytes long, so the whole text is over the default limit of 16777216
    // bytes; head still receives the "key" and "cmd" members written before "args".
    const std::string big = "{\"key\":\"k\",\"cmd\":\"persist_store\",\"args\":{\"value\":\"" +
                            std::string(JsonLimits{}.max_bytes, 'v') + "\"}}";
    Json head;
    refused = parse_json(big, {}, &head);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "JSON text of " + std::to_string(big.size()) + " bytes is larger than the limit of 16777216 bytes");
    EXPECT_EQ(head, (Json{{"key", "k"}, {"cmd", "persist_store"}}));
}

TEST(JsonReader, RefusalKeepsTheTopLevelMembersReadBeforeIt) {
    Json head;
    ASSERT_FALSE(parse_json("{\"key\":\"k\",\"cmd\":\"x\",\"args\":" + nested_arrays(200) + "}", {}, &head));
    EXPECT_EQ(head, (Json{{"key", "k"}, {"cmd", "x"}}));
    ASSERT_FALSE(parse_json("[\"key\"," + nested_arrays(200) + "]", {}, &head));
    // A top-level array yields no members, so head is left an empty object.
    EXPECT_EQ(head, Json::object());
}

TEST(JsonReader, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
    auto parsed = parse_json(R"({"a":1,"b":2,"a":{"x":3},"c":4,"b":5})");
    ASSERT_TRUE(parsed);
    // "a" and "b" stay where they first appear but take their last values, as the library's parse
    // of the same text does.
    EXPECT_EQ(parsed->dump(), R"({"a":{"x":3},"b":5,"c":4})");
    EXPECT_EQ(*parsed, Json::parse(R"({"a":1,"b":2,"a":{"x":3},"c":4,"b":5})"));
}

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Counts processor time of this thread only, so sleeping and other threads do not add to it.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least processor time of this thread over five calls, so that other work on the machine does not count.
template <class Call>
double least_seconds(Call call) {
    // The start is far above any run, so the first round always sets the minimum.
    double least = 1e9;
    for (int round = 0; round < 5; ++round) {
        double start = thread_cpu_seconds();
        // Each timed call must also succeed, or the time could measure an early failure.
        EXPECT_TRUE(call());
        least = std::min(least, thread_cpu_seconds() - start);
    }
    return least;
}

TEST(JsonReader, WideObjectsCostLinearTime) {
    const std::string wide = wide_object(100000);
    auto parsed = parse_json(wide);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 100000u);
    size_t i = 0;
    for (const auto& [key, value] : parsed->items()) {
        // Keys come back in written order, k0 through k99999, each with its index as value.
        ASSERT_EQ(key, "k" + std::to_string(i));
        ASSERT_EQ(value, i);
        ++i;
    }
    // Against the library's own check of the same text, which only scans it: building the value costs some times
    // that (about 10 here); a search of the keys before each new one costs thousands of times that.
    const double ratio = least_seconds([&] { return bool(parse_json(wide)); }) / least_seconds([&] { return Json::accept(wide); });
    EXPECT_LT(ratio, 200) << "reading 100,000 keys costs " << ratio << " times their scan";
}

}  // namespace
