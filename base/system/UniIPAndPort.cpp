/*
 * Formats and parses endpoint parts and keeps endpoints as copies in an ordered list.
 */
#include "base/system/UniIPAndPort.h"

#include <cstdio>
#include <strings.h>

UniIPAndPort& UniIPAndPort::operator=(const UniIPAndPort& o) {
    if (this != &o) {
        m_address = o.m_address;
        m_port = o.m_port;
        m_transport = o.m_transport;
    }
    return *this;
}

UniStr UniIPAndPort::toString() const {
    char buf[64];
    // The address is printed high byte first, so 0xC0A80001 gives 192.168.0.1. The port is masked
    // to 16 bits, so -1 prints as 65535. The suffix is written at the returned length, and the
    // longest possible text fits in 64 bytes.
    int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", m_address >> 24, (m_address >> 16) & 0xFF,
                          (m_address >> 8) & 0xFF, m_address & 0xFF, static_cast<unsigned>(m_port) & 0xFFFF);
    if (m_transport != TRANSPORT_UNKNOWN) {
        std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "_%s", getTransportName(m_transport));
    }
    return UniStr(buf);
}

const char* UniIPAndPort::getTransportName(int transport) {
    static const char* const kNames[] = {"UNKNOWN", "UDP", "TCP", "TLS"};
    // The unsigned cast turns negative codes into huge values, so they also get "?".
    unsigned t = static_cast<unsigned>(transport);
    return t <= 3 ? kNames[t] : "?";
}

int UniIPAndPort::parseTransport(const char* text) {
    if (!text) return TRANSPORT_UNKNOWN;
    if (strcasecmp(text, "UDP") == 0) return TRANSPORT_UDP;
    if (strcasecmp(text, "TCP") == 0) return TRANSPORT_TCP;
    if (strcasecmp(text, "TLS") == 0) return TRANSPORT_TLS;
    return TRANSPORT_UNKNOWN;
}

void UniIPAndPortArray::add(const UniIPAndPort& entry, int index) {
    // Inserting at size is the same as appending. A negative index, or one past size, also
    // appends.
    if (index >= 0 && index <= size()) {
        m_entries.insert(m_entries.begin() + index, entry);
    } else {
        m_entries.push_back(entry);
    }
}

UniIPAndPort UniIPAndPortArray::get(int index) const {
    if (index < 0 || index >= size()) return UniIPAndPort(0, -1, UniIPAndPort::TRANSPORT_UNKNOWN);
    return m_entries[static_cast<size_t>(index)];
}

void UniIPAndPortArray::removeAll() {
    m_entries.clear();
    // Asks the vector to give back its storage as well as its elements.
    m_entries.shrink_to_fit();
}
