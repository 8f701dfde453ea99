#pragma once

#include "net/sockets/DSocketIP.h"

// TCP socket (SOCK_STREAM, IPPROTO_TCP) of a client or server type code.
class DSocketTCP : public DSocketIP {
public:
    // descriptor -1 opens a new one.
    DSocketTCP(int32_t typeCode, int descriptor);
    ~DSocketTCP() override;
};
