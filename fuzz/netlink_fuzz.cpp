// Address notices of the kernel's routing socket, as the Linux device
// handler walks them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/platform/DeviceHandlerLinux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    (void)DeviceHandlerLinux::countAddressChanges(copy.data(), copy.size());
    return 0;
}
