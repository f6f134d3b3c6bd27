// The managed application state: two tables, each behind its own lock.
// Lock order: the pipeline table before a single run's lock; the session table never together with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/guarded.h"

namespace tavrin {

struct PtySession;  // terminal/pty_manager.h
struct SharedRun;   // pipelines/pipeline_engine.h
class CancelFlag;   // os/cancel_flag.h

struct PipelineState {
    std::unordered_map<std::string, std::shared_ptr<SharedRun>> runs;
    std::unordered_map<std::string, std::shared_ptr<CancelFlag>> cancel_flags;
};

struct AppState {
    Guarded<std::unordered_map<uint32_t, std::shared_ptr<PtySession>>> sessions;
    Guarded<PipelineState> pipelines;
};

}  // namespace tavrin
