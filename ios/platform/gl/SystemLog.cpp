#include "ios/platform/gl/SystemLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

void systemLog(const std::string& text) {
    // One fprintf: lines from several threads never interleave.
    std::fprintf(stderr, "%s[%d] %s\n", program_invocation_short_name, static_cast<int>(getpid()), text.c_str());
}
