/*
 * Builds the text handed to a stage from earlier stages' outputs. Each output goes under a header,
 * and a long output is cut to its last 8000 bytes.
 */
#include "pipelines/stage_context.h"

namespace tavrin {

namespace {

constexpr size_t context_tail_bytes = 8000;

}  // namespace

std::string build_stage_context(const std::vector<std::string>& names, const StageOutputs& outputs) {
    std::string context;
    for (const auto& name : names) {
        auto found = outputs.find(name);
        if (found == outputs.end()) continue;
        const std::string& output = found->second;
        context += "=== Output from: " + name + " ===\n";
        if (output.size() <= context_tail_bytes) {
            context += output;
        } else {
            size_t start = output.size() - context_tail_bytes;
            while (start > 0 && (static_cast<unsigned char>(output[start]) & 0xC0) == 0x80) --start;
            context += "...(truncated)...\n";
            context.append(output, start);
        }
        context += "\n\n";
    }
    return context;
}

}  // namespace tavrin
