#pragma once

#include <cstdint>
#include <vector>

#include "base/strings/UniStr.h"

// An IPv4 address (host byte order), a port and a transport.
class UniIPAndPort {
public:
    enum Transport : int32_t {
        TRANSPORT_UNKNOWN = 0,
        TRANSPORT_UDP = 1,
        TRANSPORT_TCP = 2,
        TRANSPORT_TLS = 3,
    };

    // Address 0, port -1 (missing).
    UniIPAndPort() = default;
    UniIPAndPort(uint32_t address, int port, int transport = TRANSPORT_UNKNOWN)
        : m_address(address), m_port(port), m_transport(transport) {}
    UniIPAndPort(const UniIPAndPort& other) = default;
    virtual ~UniIPAndPort() = default;
    virtual UniIPAndPort& operator=(const UniIPAndPort& other);

    uint32_t getAddress() const noexcept { return m_address; }
    int getPort() const noexcept { return m_port; }
    int getTransport() const noexcept { return m_transport; }
    void setAddress(uint32_t address) noexcept { m_address = address; }
    void setPort(int port) noexcept { m_port = port; }
    void setTransport(int transport) noexcept { m_transport = transport; }

    // The port fits in 16 bits (-1 does not).
    bool isValid() const noexcept { return static_cast<uint32_t>(m_port) < 65536u; }
    // "192.168.0.1:5060_UDP"; no suffix for an unknown transport.
    UniStr toString() const;

    // "UNKNOWN", "UDP", "TCP", "TLS", "?" for any other code.
    static const char* getTransportName(int transport);
    // UDP, TCP, TLS in any case; anything else is unknown (0).
    static int parseTransport(const char* text);
    static int parseTransport(const UniStrAbstract& text) { return parseTransport(text.c_str()); }

private:
    uint32_t m_address = 0;
    int32_t m_port = -1;
    int32_t m_transport = TRANSPORT_UNKNOWN;
};

// Ordered list of endpoints, held as copies.
class UniIPAndPortArray {
public:
    UniIPAndPortArray() = default;
    virtual ~UniIPAndPortArray() = default;

    // Inserted at 0 <= index <= size, otherwise appended.
    void add(const UniIPAndPort& entry, int index = -1);
    // A copy; out of range, address 0, port -1 and no transport.
    UniIPAndPort get(int index) const;
    int size() const noexcept { return static_cast<int>(m_entries.size()); }
    void removeAll();

private:
    std::vector<UniIPAndPort> m_entries;
};
