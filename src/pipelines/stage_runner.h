// Runs one stage of a native pipeline run as a child process of the stage's agent: the process half, which
// starts, feeds, reads, waits for and cancels it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/app_handle.h"
#include "base/string_map.h"
#include "os/cancel_flag.h"
#include "pipelines/stage_command.h"
#include "pipelines/tavrin_agents.h"

namespace tavrin {

using AgentTable = std::unordered_map<std::string, TavrinAgent>;

struct StageOutcome {
    bool success = false;
    int32_t exit_code = 0;  // failures: the exit status, -1 when it could not run or died by a signal, -2 cancelled
    std::string output;
    uint64_t duration_ms = 0;

    static StageOutcome succeeded(std::string output, uint64_t duration_ms) { return {true, 0, std::move(output), duration_ms}; }
    static StageOutcome failed(int32_t exit_code, std::string output, uint64_t duration_ms) {
        return {false, exit_code, std::move(output), duration_ms};
    }
};

// Blocks until the stage's process has ended and its output is read, or, once `cancel` is set, has been killed
// (within 200 ms). Output still held open 2 s after the process ended, by something it left, is not waited for.
StageOutcome run_stage(const StageRequest& request, const AgentTable& agents, const StringMap& run_variables,
                       const CancelFlag& cancel, const AppHandle& app);

}  // namespace tavrin
