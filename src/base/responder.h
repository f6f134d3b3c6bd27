// The one reply of a deferred command, sent from any thread.
#pragma once

#include <functional>

#include "base/json.h"
#include "base/result.h"

namespace tavrin {

using Responder = std::function<void(Result<Json>)>;

}  // namespace tavrin
