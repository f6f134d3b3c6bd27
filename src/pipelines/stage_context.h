// The context a stage is given: the outputs of the earlier stages it receives.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavrin {

// Stage outputs by stage name, kept by a run's worker for the context of later stages.
using StageOutputs = std::map<std::string, std::string>;

// Each named output that exists, in the order of `names`, under a "=== Output from: <name> ===" line; an output
// longer than 8000 bytes keeps only its tail, cut at a character boundary.
std::string build_stage_context(const std::vector<std::string>& names, const StageOutputs& outputs);

}  // namespace tavrin
