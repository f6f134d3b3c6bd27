/*
 * Backs CancelFlag with a non-blocking, close-on-exec eventfd. `set` writes to it once so waiting
 * polls wake, `release` closes it, and `mutex_` keeps the two from racing on the descriptor.
 */
#include "os/cancel_flag.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tavrin {

Result<std::shared_ptr<CancelFlag>> CancelFlag::make() {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) return fail(os_error_text(errno));
    return std::make_shared<CancelFlag>(std::move(fd));
}

void CancelFlag::set() {
    std::lock_guard lock(mutex_);
    // `exchange` lets only the first set write. After release `fd_` is empty, and set only flips
    // the atomic.
    if (set_.exchange(true) || !fd_) return;
    uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);  // cannot fail: the counter only ever holds 1
}

void CancelFlag::release() {
    std::lock_guard lock(mutex_);
    fd_.reset();
}

}  // namespace tavrin
