#include "sdp/SDPFieldC.h"

#include <climits>

#include "base/strings/UniStrBuf.h"
#include "net/sockets/NetUtils.h"
#include "sdp/SDPTokens.h"

SDPFieldC::SDPFieldC(int mediaIndex)
    : SDPField(SDPFIELD_C, mediaIndex), m_netType("IN"), m_addrType("IP4"), m_address("0.0.0.0") {}

SDPFieldC::~SDPFieldC() = default;

UniStr SDPFieldC::getValueText() const {
    UniStrBuf out;
    out.append(m_netType);
    out.append(' ');
    out.append(m_addrType);
    out.append(' ');
    out.append(m_address);
    if (m_addrType.equalsIgnoreCase("IP6")) {
        if (m_count != 1) {
            out.append('/');
            out.append(static_cast<int>(m_count));
        }
    } else if (m_ttl != -1) {
        out.append('/');
        out.append(static_cast<int>(m_ttl));
        if (m_count != 1) {
            out.append('/');
            out.append(static_cast<int>(m_count));
        }
    }
    return UniStr(out);
}

SDPField* SDPFieldC::clone() const {
    auto* copy = new SDPFieldC(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldC::parse(const UniStrAbstract& text) {
    std::string_view v = text.view();
    m_netType = sdptext::str(sdptext::token(v, sdptext::kWhite, 0));
    m_addrType = sdptext::str(sdptext::token(v, sdptext::kWhite, 1));
    std::string_view addr = sdptext::token(v, sdptext::kWhite, 2);
    // Reset before reading so that values from an earlier parse do not survive a line without
    // them.
    m_ttl = -1;
    m_count = 1;
    size_t slash = addr.find('/');
    if (slash == std::string_view::npos) {
        m_address = sdptext::str(addr);
        return true;
    }
    m_address = sdptext::str(addr.substr(0, slash));
    std::string_view rest = addr.substr(slash + 1);
    size_t second = rest.find('/');
    std::string_view first = second == std::string_view::npos ? rest : rest.substr(0, second);
    // "ff15::101/3" gives count 3; a count outside 1..INT_MAX stays 1.
    if (m_addrType.equalsIgnoreCase("IP6")) {
        // IPv6 multicast has no TTL: the one number is the count.
        m_count = static_cast<int32_t>(readNumber(first, 1, INT_MAX, 1));
        return true;
    }
    m_ttl = static_cast<int32_t>(readNumber(first, 0, kMaxTTL, -1));
    if (second != std::string_view::npos)
        m_count = static_cast<int32_t>(readNumber(rest.substr(second + 1), 1, INT_MAX, 1));
    return true;
}

void SDPFieldC::copyTo(SDPField* other) const {
    if (auto* c = dynamic_cast<SDPFieldC*>(other); c && c != this) {
        c->m_netType = m_netType;
        c->m_addrType = m_addrType;
        c->m_address = m_address;
        c->m_ttl = m_ttl;
        c->m_count = m_count;
    }
    SDPField::copyTo(other);
}

uint32_t SDPFieldC::addressToIPv4(const UniStrAbstract& address) {
    // An empty address gives 0 without calling the resolver.
    if (address.isEmpty()) return 0;
    if (NetUtils::isIPv4Address(address.c_str())) return NetUtils::parseIPv4Address(address.c_str());
    return NetUtils::resolve(address.c_str());
}

UniStr SDPFieldC::getNetType() const { return m_netType; }
UniStr SDPFieldC::getAddrType() const { return m_addrType; }
UniStr SDPFieldC::getAddress() const { return m_address; }
uint32_t SDPFieldC::getAddressIPv4() const { return addressToIPv4(m_address); }
int SDPFieldC::getTTL() const { return m_ttl; }
int SDPFieldC::getAddressCount() const { return m_count; }
void SDPFieldC::setNetType(const char* type) { setNetType(UniStr(type)); }
void SDPFieldC::setNetType(const UniStrAbstract& type) { m_netType = type; }
void SDPFieldC::setAddrType(const char* type) { setAddrType(UniStr(type)); }
void SDPFieldC::setAddrType(const UniStrAbstract& type) { m_addrType = type; }
void SDPFieldC::setAddressIPv4(uint32_t address) { m_address = NetUtils::formatIPv4Address(address); }
void SDPFieldC::setAddress(const char* address) { setAddress(UniStr(address)); }
void SDPFieldC::setAddress(const UniStrAbstract& address) { m_address = address; }
void SDPFieldC::setTTL(int ttl) { m_ttl = ttl; }
void SDPFieldC::setAddressCount(int count) { m_count = count; }
