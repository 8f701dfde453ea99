#pragma once

#include <string>

// The system log: one line on standard error with the program's name and
// process id, the way the phone's system log prints.
void systemLog(const std::string& text);
