#pragma once

#include "net/sockets/DSocketIP.h"

// UDP socket; in raw mode a SOCK_RAW socket whose reader and writer handle
// the IPv4 and UDP headers themselves.
class DSocketUDP : public DSocketIP {
public:
    explicit DSocketUDP(bool raw = false);
    ~DSocketUDP() override;

    bool canWrite() override { return true; }
    bool canRead() override { return true; }

    bool isRaw() const noexcept { return m_raw; }

protected:
    ReaderDSocket* createReader() override;
    WriterDSocket* createWriter() override;
    bool getRawLocalIP(uint32_t* out) override;

private:
    bool m_raw;
};
