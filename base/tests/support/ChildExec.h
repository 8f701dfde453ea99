#pragma once
// For a test's child process between fork and exec.
#include <unistd.h>

namespace vorlix_test {

// The child keeps only its standard streams. Other threads of the test may
// have a socket open without close-on-exec at the moment of the fork (a
// port probe, an engine's socket); inherited, it would stay bound in the
// peer for the peer's whole life, so the peer could not bind its own port.
inline void closeInheritedDescriptors() { ::close_range(3, ~0U, 0); }

}  // namespace vorlix_test
