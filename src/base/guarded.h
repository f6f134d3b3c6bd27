// A value behind a mutex that is poisoned when a holder of the lock leaves by exception.
#pragma once

#include <exception>
#include <mutex>

#include "base/result.h"

namespace tavrin {

inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Guarded& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_at_start_(std::uncaught_exceptions()) {}
        Lock(Lock&&) = default;
        ~Lock() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) owner_->poisoned_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_start_;
    };

    // Fails with the poisoned-lock text once a holder has left by exception.
    Result<Lock> lock() {
        Lock held(*this);
        if (poisoned_) return fail(poisoned_lock_text);
        return held;
    }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace tavrin
