// A markdown document telling an agent with an Agent tool how to carry out a saved pipeline.
#pragma once

#include <string>

#include "api/named.h"
#include "base/result.h"

namespace tavrin {

// Command: the file must lie inside the pipelines directory ("Invalid pipeline path" otherwise).
Result<std::string> generate_pipeline_instructions(std::string file_path, Named<"task", std::string> task);

}  // namespace tavrin
