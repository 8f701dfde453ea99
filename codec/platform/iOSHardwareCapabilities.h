#pragma once

// The phone's hardware class, as far as the coders ask. Every Linux host
// counts as newer than an iPhone 4.
class iOSHardwareCapabilities {
public:
    static bool isAboveiPhone4() { return true; }
};
