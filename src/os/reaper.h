// Watching children end, and collecting them so none is left a zombie.
#pragma once

#include <sys/types.h>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tavrin {

// A descriptor (pidfd, close-on-exec) that turns readable once the child has ended.
Result<UniqueFd> open_pidfd(pid_t pid);

// Hands a child to the one reaper thread, which waits for it once it has ended. The child is never signalled.
// Only this child's status is collected; other children of the process are left to their owners.
Result<void> reap_when_ended(pid_t pid);

}  // namespace tavrin
