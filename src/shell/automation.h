// WebKitWebDriver support, enabled only when the test variant is started with --automation: the driver opens an
// unauthenticated inspector port on loopback, so it must never be on otherwise (the shipped program refuses it).
#pragma once

#include "shell/shell.h"

namespace tavrin::shell {

// Before the first load: allows automation and hands the driver's sessions the application's own view.
void enable_automation(Shell& shell, WebKitWebContext* web_context);

}  // namespace tavrin::shell
