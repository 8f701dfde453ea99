#include "sdp/SDPFieldO.h"

#include "base/system/UniRand.h"
#include "base/strings/UniStrBuf.h"
#include "sdp/SDPFieldC.h"
#include "sdp/SDPTokens.h"

namespace {

// A decimal id as peers write it (some send 64-bit ids): the low 32 bits,
// 0 when it is not a number that fits 64 bits.
uint32_t readId(std::string_view t) {
    // Only the leading digits are read, so "123abc" gives 123. The result keeps the low 32 bits,
    // e.g. 4294967297 gives 1. The check returns 0 before a further digit could overflow 64 bits.
    uint64_t value = 0;
    size_t i = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        if (value > (UINT64_MAX - 9) / 10) return 0;
        value = value * 10 + static_cast<uint64_t>(t[i] - '0');
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

SDPFieldO::SDPFieldO(int mediaIndex)
    : SDPField(SDPFIELD_O, mediaIndex), m_user("-"), m_netType("IN"), m_addrType("IP4"), m_address("0.0.0.0") {}

SDPFieldO::~SDPFieldO() = default;

UniStr SDPFieldO::getValueText() const {
    UniStrBuf out;
    out.append(m_user);
    out.append(' ');
    if (m_sessionIdText.isEmpty()) out.appendFormatUncapped("%u", m_sessionId);
    else out.append(m_sessionIdText);
    out.append(' ');
    if (m_sessionVersionText.isEmpty()) out.appendFormatUncapped("%u", m_sessionVersion);
    else out.append(m_sessionVersionText);
    out.appendFormatUncapped(" %s %s %s", m_netType.c_str(), m_addrType.c_str(), m_address.c_str());
    return UniStr(out);
}

SDPField* SDPFieldO::clone() const {
    auto* copy = new SDPFieldO(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldO::parse(const UniStrAbstract& text) {
    std::string_view t[6];
    int n = 0;
    // The callback returns false after the sixth token, so t never gets more than six entries.
    // Tokens missing from a short line stay as empty views and give empty texts and 0 numbers.
    sdptext::forEachToken(text.view(), sdptext::kWhite, [&](std::string_view tok) {
        t[n++] = tok;
        return n < 6;
    });
    m_user = sdptext::str(t[0]);
    m_sessionId = readId(t[1]);
    m_sessionVersion = readId(t[2]);
    m_sessionIdText = sdptext::str(t[1]);
    m_sessionVersionText = sdptext::str(t[2]);
    m_netType = sdptext::str(t[3]);
    m_addrType = sdptext::str(t[4]);
    m_address = sdptext::str(t[5]);
    return true;
}

void SDPFieldO::copyTo(SDPField* other) const {
    if (auto* o = dynamic_cast<SDPFieldO*>(other); o && o != this) {
        o->m_user = m_user;
        o->m_sessionId = m_sessionId;
        o->m_sessionVersion = m_sessionVersion;
        o->m_sessionIdText = m_sessionIdText;
        o->m_sessionVersionText = m_sessionVersionText;
        o->m_netType = m_netType;
        o->m_addrType = m_addrType;
        o->m_address = m_address;
    }
    SDPField::copyTo(other);
}

UniStr SDPFieldO::getUser() const { return m_user; }
uint32_t SDPFieldO::getSessionId() const { return m_sessionId; }
uint32_t SDPFieldO::getSessionVersion() const { return m_sessionVersion; }
UniStr SDPFieldO::getNetType() const { return m_netType; }
UniStr SDPFieldO::getAddrType() const { return m_addrType; }
UniStr SDPFieldO::getAddress() const { return m_address; }
uint32_t SDPFieldO::getAddressIPv4() const { return SDPFieldC::addressToIPv4(m_address); }

void SDPFieldO::setUser(const char* user) { setUser(UniStr(user)); }

void SDPFieldO::setUser(const UniStrAbstract& user) {
    UniStr copy(user);
    // Only the blank character is replaced: "a b" becomes "a_b", while tabs stay.
    if (copy.indexOf(' ') >= 0) {
        char* p = copy.data();
        for (int i = 0; i < copy.length(); ++i)
            if (p[i] == ' ') p[i] = '_';
    }
    m_user = copy;
}

void SDPFieldO::setSessionId(uint32_t id) {
    m_sessionId = id;
    m_sessionIdText = UniStr();
}

uint32_t SDPFieldO::generateSessionId() {
    UniRand* rand = UniRand::getInstance();
    uint32_t d1 = rand->next32();
    uint32_t d2 = rand->next32();
    uint32_t d3 = rand->next32();
    uint32_t d4 = rand->next32();
    // Bit 31 comes from the top bit of d4, bits 24-30 from d1, bits 16-23 from d2, bits 8-15 from
    // d3 and bits 0-7 from the low byte of d4.
    m_sessionId = (d4 & 0x80000000u) | ((d1 & 0x7Fu) << 24) | ((d2 & 0xFFu) << 16) | ((d3 & 0xFFu) << 8) |
                  (d4 & 0xFFu);
    m_sessionIdText = UniStr();
    return m_sessionId;
}

void SDPFieldO::setSessionVersion(uint32_t version) {
    m_sessionVersion = version;
    m_sessionVersionText = UniStr();
}
// The version is unsigned, so 4294967295 wraps to 0; setSessionVersion also clears the as-read
// text.
void SDPFieldO::incrementSessionVersion() { setSessionVersion(m_sessionVersion + 1); }
void SDPFieldO::setNetType(const char* type) { setNetType(UniStr(type)); }
void SDPFieldO::setNetType(const UniStrAbstract& type) { m_netType = type; }
void SDPFieldO::setAddrType(const char* type) { setAddrType(UniStr(type)); }
void SDPFieldO::setAddrType(const UniStrAbstract& type) { m_addrType = type; }
void SDPFieldO::setAddress(const char* address) { setAddress(UniStr(address)); }
void SDPFieldO::setAddress(const UniStrAbstract& address) { m_address = address; }
