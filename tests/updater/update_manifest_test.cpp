/*
 * Checks parse_update_manifest. It reads the manifest JSON for one platform and the running
 * version and returns either no offer or an UpdateOffer. On a malformed manifest it returns an
 * error naming the fault.
 */
#include <gtest/gtest.h>

#include "support/update_fixture.h"
#include "updater/update_manifest.h"

namespace fs = std::filesystem;
using namespace tavrin;
using namespace tavrin::testing;

TEST(UpdateManifest, OffersOnlyNewerVersions) {
    struct Case {
        const char* offered;
        const char* running;
        bool offer;
    } cases[] = {
        {"0.3.0", "0.2.1", true},        {"0.2.2", "0.2.1", true},       {"0.2.1", "0.2.1", false},
        {"0.2.0", "0.2.1", false},       {"0.2.1-rc.1", "0.2.1", false}, {"0.2.2-rc.1", "0.2.1", true},
        {"0.2.1", "0.2.1-rc.1", true},   {"0.2.1+build.9", "0.2.1", false},
    };
    // Only strictly higher precedence is offered. A pre-release of the running version is lower, a
    // pre-release of the next patch is higher, and build metadata alone does not count as newer.
    for (const Case& c : cases) {
        // The outer result fails only on a malformed manifest. The inner optional is empty when
        // nothing newer is offered.
        auto offer = parse_update_manifest(manifest(c.offered, "https://x.test/tavrin", "c2ln"), "linux-x86_64", c.running);
        ASSERT_TRUE(offer) << c.offered << ": " << offer.error();
        EXPECT_EQ(offer->has_value(), c.offer) << c.offered << " over " << c.running;
        if (*offer) {
            EXPECT_EQ((*offer)->version, c.offered);
            EXPECT_EQ((*offer)->current_version, c.running);
            EXPECT_EQ((*offer)->date, "2026-12-01T10:00:00Z");
            EXPECT_EQ((*offer)->body, "Faster terminals");
            EXPECT_EQ((*offer)->url, "https://x.test/tavrin");
            EXPECT_EQ((*offer)->signature, "c2ln");
        }
    }
}

TEST(UpdateManifest, NamesWhatIsWrongWithAMalformedManifest) {
    Json good = Json::parse(manifest("0.3.0", "https://x.test/p", "c2ln"));
    // Copies the good manifest, applies one change and serialises it, so each case differs from a
    // valid manifest in one respect.
    auto with = [&](auto change) {
        Json m = good;
        change(m);
        return m.dump();
    };
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"{\"version\": ", "the update manifest is not valid JSON"},
        {"{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + ", \"b\": 1}", "the update manifest is not valid JSON"},
        {"[1]", "the update manifest is not a JSON object"},
        {with([](Json& m) { m.erase("version"); }), "the update manifest has no version"},
        {with([](Json& m) { m["version"] = 3; }), "the update manifest's version is not a text"},
        {with([](Json& m) { m["version"] = "three"; }), "the update manifest's version is invalid: invalid version \"three\""},
        {with([](Json& m) { m["notes"] = 1; }), "the update manifest's notes is not a text"},
        {with([](Json& m) { m.erase("platforms"); }), "the update manifest has no platforms"},
        {with([](Json& m) { m["platforms"] = {{"darwin-aarch64", m["platforms"]["linux-x86_64"]}}; }),
         "the update manifest has no entry for platform linux-x86_64"},
        {with([](Json& m) { m["platforms"]["linux-x86_64"].erase("signature"); }),
         "the update manifest has no signature for linux-x86_64"},
        {with([](Json& m) { m["platforms"]["linux-x86_64"].erase("url"); }),
         "the update manifest has no url for linux-x86_64"},
        {with([](Json& m) { m["platforms"]["linux-x86_64"]["url"] = "http://x.test/p"; }),
         "the update package address is not https: http://x.test/p"},
    };
    // Balanced arrays nested 100000 deep are reported the same way as truncated JSON. A package
    // address that is not https is refused while the manifest is read.
    for (const Case& c : cases) {
        auto offer = parse_update_manifest(c.text, "linux-x86_64", "0.2.1");
        ASSERT_FALSE(offer) << c.text;
        EXPECT_EQ(offer.error(), c.error) << c.text;
    }
}
