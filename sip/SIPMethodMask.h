#pragma once

#include <cstdint>
#include <string_view>

// SIP methods as single bits, so that a set of methods (a peer's Allow
// list) fits in one integer.
class SIPMethodMask {
public:
    enum : int32_t {
        ACK = 1,
        BYE = 2,
        CANCEL = 4,
        INFO = 8,
        INVITE = 16,
        MESSAGE = 32,
        NOTIFY = 64,
        OPTIONS = 128,
        PRACK = 256,
        REFER = 512,
        REGISTER = 1024,
        SERVICE = 2048,
        SUBSCRIBE = 4096,
        UPDATE = 8192,
        PUBLISH = 16384,
    };

    // The name of exactly one method bit; "?" for anything else.
    static const char* nameOf(int method);
    // Any letter case; 0 for an unknown name.
    static int valueOf(std::string_view name);
};
