// The numbers a peer writes into INFO bodies: a symmetry breaking is -1 or
// a non-negative value that fits an int, a bitrate -1 or a positive int.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sip/SIPDialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const long symmetry = SIPDialog::readSymmetryBreaking(body);
    if (symmetry < -1 || symmetry > INT_MAX) std::abort();
    const long bitrate = SIPDialog::readChangeBitrate(body);
    if (bitrate == 0 || bitrate < -1 || bitrate > INT_MAX) std::abort();
    return 0;
}
