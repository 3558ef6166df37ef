#pragma once
// The system log sink. Standard error is kept for the lines a command prints on purpose, so
// diagnostics of the program itself go to syslog(3) under the ident "vesk" and nowhere else.
#include <functional>
#include <string_view>

namespace vesk::platform {

void systemLog(std::string_view message);

// Tests observe what is logged: while a hook is set every message is also handed to it (on
// the logging thread). Pass an empty function to remove it.
void setSystemLogHook(std::function<void(std::string_view)> hook);

}  // namespace vesk::platform
