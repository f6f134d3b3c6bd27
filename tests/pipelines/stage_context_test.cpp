/*
 * Tests build_stage_context, which joins labelled output blocks in the order of the given names: a
 * name without an output is skipped, and a repeated name repeats its block. An output above 8000
 * bytes keeps only its last 8000 bytes behind a truncation line, with the cut moved so it never
 * splits a character.
 */
#include "pipelines/stage_context.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

TEST(BuildStageContext, TakesReceivedOutputsInOrderAndKeepsLongOnesTail) {
    std::string exact(8000, 'a');
    std::string over = "X" + std::string(8000, 'b');
    std::string wide = "\xC3\xA9" + std::string(7999, 'c');  // the cut would fall inside "é"
    StageOutputs outputs{{"exact", exact}, {"over", over}, {"wide", wide}, {"short", "s"}};
    // "wide" is 8001 bytes, so its last 8000 would begin inside "é". The cut moves back to the
    // start of that character and all 8001 bytes are kept, still behind the truncation line.
    struct Case {
        std::vector<std::string> names;
        std::string context;
    } cases[] = {
        {{}, ""},
        {{"missing", "failed"}, ""},
        {{"exact"}, "=== Output from: exact ===\n" + exact + "\n\n"},
        {{"over"}, "=== Output from: over ===\n...(truncated)...\n" + std::string(8000, 'b') + "\n\n"},
        {{"wide"}, "=== Output from: wide ===\n...(truncated)...\n" + wide + "\n\n"},
        {{"short", "missing", "short"}, "=== Output from: short ===\ns\n\n=== Output from: short ===\ns\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_stage_context(c.names, outputs), c.context);
}

}  // namespace
