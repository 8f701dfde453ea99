#pragma once

#include <string_view>

#include "base/strings/UniStr.h"

// Outside text (request values, a peer's answers) made safe for one log
// line: control characters become "%XX", so a value cannot end the line and
// forge the next one. Everything else is kept as it is.
UniStr logPrintable(std::string_view text);
