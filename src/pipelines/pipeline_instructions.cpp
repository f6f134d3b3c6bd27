/*
 * Builds a markdown prompt from a saved pipeline for an agent that has an Agent tool.
 * generate_pipeline_instructions resolves the path, refuses any file outside the resolved
 * pipelines directory and parses its YAML; render then writes the name, description and task,
 * followed by one numbered section per stage.
 */
#include "pipelines/pipeline_instructions.h"

#include "os/files.h"
#include "os/text_file.h"
#include "pipelines/pipeline_defs.h"

namespace tavrin {

namespace {

std::string optional_mark(const PipelineStage& stage) { return stage.optional.value_or(false) ? " (optional)" : ""; }

// A stage with no role gets this default instruction.
std::string role_text(const PipelineStage& stage) { return stage.role.value_or("Execute your role"); }

std::string render(const PipelineConfig& config, const std::string& task) {
    std::string out = "# Pipeline: " + config.name + "\n\n" + config.description + "\n\n## Task\n" + task +
                      "\n\n## Pipeline Stages\n\n"
                      "Execute the following stages sequentially using the Agent tool. Each stage invokes a "
                      "specialized sub-agent. Pass context from each stage to the next.\n\n";
    // The number advances for every stage, so a plain stage with no agent uses a number but gets
    // no section: stages with agent a, none and agent b yield Stage 1 and Stage 3.
    size_t number = 0;
    for (const PipelineStage& stage : config.stages) {
        const std::string n = std::to_string(++number);
        if (stage.parallel) {
            out += "### Stage " + n + " (parallel)\nRun these sub-agents in parallel:\n\n";
            // Members with no agent are left out, though the group heading is always written.
            for (const PipelineStage& member : *stage.parallel)
                if (member.agent)
                    out += "- **" + *member.agent + "**" + optional_mark(member) + ": " + role_text(member) + "\n";
            out += "\n";
        } else if (stage.agent) {
            out += "### Stage " + n + ": " + *stage.agent + optional_mark(stage) + "\n\n" +
                   "Use the Agent tool to invoke the `" + *stage.agent + "` sub-agent with this role:\n" + "> " +
                   role_text(stage) + "\n\n";
        }
    }
    return out;
}

}  // namespace

Result<std::string> generate_pipeline_instructions(std::string file_path, Named<"task", std::string> task) {
    auto resolved = TRY(resolve_path(file_path));
    auto dir = resolve_path(pipelines_dir());
    // A pipelines directory that cannot be resolved counts as an invalid path, not as an error of
    // its own.
    if (!dir || !lies_inside(resolved, *dir)) return fail("Invalid pipeline path");
    auto text = TRY(read_text_file(resolved));
    auto config = TRY(parse_pipeline(text, file_path));
    return render(config, task);
}

}  // namespace tavrin
