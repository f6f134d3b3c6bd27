/*
 * Tests generate_pipeline_instructions, which turns a pipeline YAML file under the temporary
 * home's .tavrin/pipelines into a markdown document of stages. The Document test runs each stage
 * list through the generate_pipeline_instructions command with the same task text. It compares the
 * whole result with a fixed header followed by one block per stage. The Failures test calls the
 * function directly and checks the exact error text for rejected paths, a missing file and YAML
 * without a stages field.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pipelines/pipeline_instructions.h"
#include "support/defs_test_support.h"
#include "support/temp_home.h"

using namespace tavrin;
using namespace tavrin::testing;

TEST(PipelineInstructions, Document) {
    TempHome home;
    // The header holds no stage text, so the empty stage list must produce exactly this string.
    // The task's inner newline appears unchanged under "## Task".
    const std::string header =
        "# Pipeline: Ship\n\n\n\n## Task\nfix it\nnow\n\n## Pipeline Stages\n\n"
        "Execute the following stages sequentially using the Agent tool. Each stage invokes a specialized sub-agent. "
        "Pass context from each stage to the next.\n\n";
    // The stage numbers in these cases count every list entry, even skipped ones: an entry with no
    // agent makes no block but "coder" is still Stage 3. A missing role becomes "Execute your
    // role", while an explicit '' gives a bare "> " line. Only optional: true adds "(optional)".
    // An entry with parallel loses its own agent. Its members without an agent are dropped, and a
    // nested parallel under c is ignored, so c keeps the default role. An empty parallel list
    // still gets a heading with no members.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"stages: []\n", ""},
        {"stages:\n- agent: planner\n- role: lost\n- agent: coder\n  role: ''\n",
         "### Stage 1: planner\n\nUse the Agent tool to invoke the `planner` sub-agent with this role:\n"
         "> Execute your role\n\n"
         "### Stage 3: coder\n\nUse the Agent tool to invoke the `coder` sub-agent with this role:\n> \n\n"},
        {"stages:\n- agent: a\n- agent: tester\n  optional: true\n  role: test\n- agent: b\n  optional: false\n",
         "### Stage 1: a\n\nUse the Agent tool to invoke the `a` sub-agent with this role:\n> Execute your role\n\n"
         "### Stage 2: tester (optional)\n\nUse the Agent tool to invoke the `tester` sub-agent with this role:\n"
         "> test\n\n"
         "### Stage 3: b\n\nUse the Agent tool to invoke the `b` sub-agent with this role:\n> Execute your role\n\n"},
        {"stages:\n- agent: first\n- agent: ignored\n  parallel:\n  - agent: a\n    optional: true\n"
         "  - agent: b\n    role: check\n  - role: no agent\n  - agent: c\n    parallel:\n    - agent: deep\n"
         "- parallel: []\n",
         "### Stage 1: first\n\nUse the Agent tool to invoke the `first` sub-agent with this role:\n"
         "> Execute your role\n\n"
         "### Stage 2 (parallel)\nRun these sub-agents in parallel:\n\n"
         "- **a** (optional): Execute your role\n- **b**: check\n- **c**: Execute your role\n\n"
         "### Stage 3 (parallel)\nRun these sub-agents in parallel:\n\n\n"},
    };
    for (const auto& [stages, blocks] : cases) {
        // Every case overwrites the same ship.yaml, so "name: Ship" is added to each stage list to
        // keep the header constant.
        const std::string path = home.write(".tavrin/pipelines/ship.yaml", "name: Ship\n" + stages);
        auto document = call_command("generate_pipeline_instructions", {{"filePath", path}, {"task", "fix it\nnow"}});
        ASSERT_TRUE(document) << document.error();
        EXPECT_EQ(*document, header + blocks) << stages;
    }
}

TEST(PipelineInstructions, Failures) {
    TempHome home;
    const std::string dir = home.mkdir(".tavrin/pipelines");
    home.write("outside.yaml", "name: x\nstages: []\n");
    home.write(".tavrin/pipelines/bad.yaml", "name: x\n");
    // Paths that leave the pipelines directory through "..", point outside it directly, or name
    // the directory itself are all rejected with one message. A missing file reports the operating
    // system's error text, and a file without stages reports the parse error with its position.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir + "/../../outside.yaml", "Invalid pipeline path"},
        {home / "outside.yaml", "Invalid pipeline path"},
        {dir, "Invalid pipeline path"},
        {dir + "/missing.yaml", "No such file or directory (os error 2)"},
        {dir + "/bad.yaml", "YAML parse error: missing field `stages` at line 1 column 1"},
    };
    for (const auto& [path, error] : cases)
        EXPECT_EQ(generate_pipeline_instructions(path, "t").error(), error) << path;
}
