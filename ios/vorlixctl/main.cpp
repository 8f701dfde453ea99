#include <unistd.h>

#include <cstdio>

#include "ios/vorlixctl/VorlixConsole.h"

int main(int argc, char** argv) {
    const int code = VorlixConsole::run(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // The SDK keeps a fresh, idle engine after its stop (ready for another
    // start); its threads are not torn down by static destructors.
    _exit(code);
}
