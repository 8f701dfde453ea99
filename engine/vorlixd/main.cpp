#include <unistd.h>

#include <cstdio>

#include "engine/vorlixd/VorlixDaemon.h"

int main(int argc, char** argv) {
    const int code = VorlixDaemon::run(argc, argv);
    // Standard output carries only notification lines: what the libraries
    // report while the process ends goes to standard error.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return code;
}
