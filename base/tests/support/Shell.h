#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// Runs a command line through the shell and returns its standard output.
// The exit status goes to *exitCode when asked for (-1 when the command did
// not exit normally or could not be started).
inline std::string runShell(const std::string& command, int* exitCode = nullptr) {
    std::string out;
    if (exitCode) *exitCode = -1;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if (exitCode && WIFEXITED(status)) *exitCode = WEXITSTATUS(status);
    return out;
}
