/*
 * Reads and writes the value of an SDP crypto attribute. parse resets the fields, then walks the
 * blank-separated value in order. The first token must be a tag number, the second a suite that
 * SrtpProcessor knows, and the third a key parameter with a colon. Every later token becomes a
 * session parameter as written. A line that fails keeps its text in m_rawText, which getValueText
 * returns until a setter clears m_writeRaw. The session-flag and FEC-order methods edit the
 * session-parameter list in place, and the static helpers build and split inline key info of the
 * form key|lifetime|mki:length.
 */
#include "sdp/SDPFieldA_crypto.h"

#include <climits>

#include "base/strings/Base64.h"
#include "base/strings/UniStrBuf.h"
#include "rtp/SrtpProcessor.h"
#include "sdp/SDPTokens.h"

namespace {

// Ties one SDPCryptoSessionFlags bit to the session-parameter name that stands for it;
// getSessionFlags and setSessionFlags both walk kFlagNames.
struct FlagName {
    int flag;
    const char* name;
};

constexpr FlagName kFlagNames[] = {
    {SDPCRYPTO_UNENCRYPTED_SRTP, "UNENCRYPTED_SRTP"},
    {SDPCRYPTO_UNENCRYPTED_SRTCP, "UNENCRYPTED_SRTCP"},
    {SDPCRYPTO_UNAUTHENTICATED_SRTP, "UNAUTHENTICATED_SRTP"},
};

// getFecOrder matches this prefix with its case before comparing the whole parameter ignoring
// case, so a parameter written in lower case as fec_order=... is passed over there.
constexpr std::string_view kFecPrefix = "FEC_ORDER=";
constexpr const char* kFecSrtp = "FEC_ORDER=FEC_SRTP";
constexpr const char* kSrtpFec = "FEC_ORDER=SRTP_FEC";

// True only for the two FEC_ORDER values setFecOrder knows, in any case; any other FEC_ORDER value
// is not touched by setFecOrder.
bool isFecOrderParam(const UniStr& p) {
    return p.equalsIgnoreCase(kFecSrtp) || p.equalsIgnoreCase(kSrtpFec);
}

// "2^n" (n 0..63) or a positive decimal. 2^63 does not fit an int64 and
// reads as its largest value.
bool readLifetime(std::string_view t, int64_t& out) {
    int64_t n = 0;
    if (t.substr(0, 2) == "2^") {
        if (!SDPField::readDigits(t.substr(2), 0, 63, n)) return false;
        // Exponents 0 to 62 are shifted into place, so "2^20" yields 1048576.
        out = n == 63 ? INT64_MAX : (int64_t{1} << n);
        return true;
    }
    // A plain lifetime must be at least 1, so "0" fails while "2^0" gives 1.
    if (!SDPField::readDigits(t, 1, INT64_MAX, n)) return false;
    out = n;
    return true;
}

}  // namespace

SDPFieldA_crypto::SDPFieldA_crypto(int mediaIndex) : SDPFieldA(mediaIndex, SDPATTR_CRYPTO) {
    m_name = "crypto";
    m_hasValue = true;
}

SDPFieldA_crypto::~SDPFieldA_crypto() = default;

// Writes the whole text with the name, as "crypto:<tag> <suite> <key params> <session params>"
// with one blank between parts and no acap prefix. A line that failed parse is written back
// verbatim instead.
UniStr SDPFieldA_crypto::getValueText() const {
    if (m_writeRaw) return m_rawText;
    UniStrBuf out;
    out.append(m_name);
    out.append(':');
    out.append(static_cast<int>(m_tag));
    out.append(' ');
    out.append(m_suite);
    for (int i = 0; i < m_keyParams.size(); ++i) {
        out.append(' ');
        out.append(*m_keyParams.getPtr(i));
    }
    for (int i = 0; i < m_sessionParams.size(); ++i) {
        out.append(' ');
        out.append(*m_sessionParams.getPtr(i));
    }
    return UniStr(out);
}

SDPField* SDPFieldA_crypto::clone() const {
    auto* copy = new SDPFieldA_crypto(m_mediaIndex);
    copyTo(copy);
    return copy;
}

bool SDPFieldA_crypto::parse(const UniStrAbstract& text) {
    SDPFieldA::parse(text);
    // Clears the results of any earlier parse first, so a line that fails part way keeps no tag,
    // suite or parameters from before.
    m_tag = -1;
    m_suite = UniStr();
    m_keyParams.removeAll();
    m_sessionParams.removeAll();
    m_parsed = false;

    std::string_view v = m_attrValue.view();
    // Tag, suite and key parameter are all required: with fewer than three tokens ok is false and
    // the walk is skipped.
    bool ok = sdptext::countTokens(v, sdptext::kWhite) >= 3;
    int n = 0;
    if (ok) sdptext::forEachToken(v, sdptext::kWhite, [&](std::string_view t) {
        switch (n++) {
        case 0: {
            int64_t tag = 0;
            // The tag must read as a number from 0 to kMaxTag, or the line fails.
            if (!readDigits(t, 0, kMaxTag, tag)) return ok = false;
            m_tag = static_cast<int32_t>(tag);
            return true;
        }
        case 1: {
            UniStr suite(t);
            // getCryptoSuite gives 0 for a name it does not know, which fails the line; a known
            // suite is stored as it was written.
            if (SrtpProcessor::getCryptoSuite(suite.c_str()) == 0) return ok = false;
            m_suite = suite;
            return true;
        }
        case 2: {
            size_t colon = t.find(':');
            // The key parameter needs a method and a colon; it is kept whole, so getKeyParam can
            // split it again later.
            if (colon == std::string_view::npos) return ok = false;
            UniStr param(t);
            m_keyParams.add(param);
            // Only the inline method has its key info checked; for any other method the colon is
            // the only check.
            if (t.substr(0, colon) == "inline") {
                uint8_t key[kMaxKeyLength];
                // parseInlineKeyInfo reads keyLength as the buffer size, so it starts at the full
                // buffer and a key decoding to more than kMaxKeyLength bytes fails the line.
                int keyLength = kMaxKeyLength;
                ok = parseInlineKeyInfo(UniStr(t.substr(colon + 1)), key, &keyLength);
                // The decoded key is not kept here; wipe the stack copy.
                volatile uint8_t* p = key;
                for (int i = 0; i < kMaxKeyLength; ++i) p[i] = 0;
            }
            return ok;
        }
        default:
            // KDR, WSH and FEC_ORDER values that are out of range do not
            // make the line unusable: the medium ignores what it cannot use.
            m_sessionParams.add(UniStr(t));
            return true;
        }
    });
    m_parsed = ok;
    // The fields of a failed line are incomplete: keep its text so that a
    // description passes through unchanged.
    m_writeRaw = !ok;
    m_rawText = ok ? UniStr() : UniStr(text);
    return ok;
}

void SDPFieldA_crypto::copyTo(SDPField* other) const {
    // The self-check keeps a field from copying onto itself; the base part is copied afterwards in
    // every case, so a target of another type gets only that part.
    if (auto* c = dynamic_cast<SDPFieldA_crypto*>(other); c && c != this) {
        c->m_tag = m_tag;
        c->m_suite = m_suite;
        c->m_keyParams = m_keyParams;
        c->m_sessionParams = m_sessionParams;
        c->m_parsed = m_parsed;
        c->m_rawText = m_rawText;
        c->m_writeRaw = m_writeRaw;
    }
    SDPFieldA::copyTo(other);
}

bool SDPFieldA_crypto::acceptsAcap() const { return false; }

bool SDPFieldA_crypto::isParsed() const { return m_parsed; }
int SDPFieldA_crypto::getTag() const { return m_tag; }
void SDPFieldA_crypto::setTag(int tag) {
    // Each setter that changes a field clears m_writeRaw, so from then on the fields are written
    // instead of the stored raw text. The tag is not range-checked here.
    m_tag = tag;
    m_writeRaw = false;
}
UniStr SDPFieldA_crypto::getSuite() const { return m_suite; }

bool SDPFieldA_crypto::setSuite(int suiteBit) {
    const char* name = SrtpProcessor::getCryptoSuiteName(suiteBit);
    // When getCryptoSuiteName answers "?" or "UNKNOWN" the bit names no suite, and the suite and
    // raw state are left unchanged.
    if (UniStr(name) == "?" || UniStr(name) == "UNKNOWN") return false;
    m_suite = name;
    m_writeRaw = false;
    return true;
}

int SDPFieldA_crypto::getSuiteBit() const { return SrtpProcessor::getCryptoSuite(m_suite.c_str()); }

int SDPFieldA_crypto::addKeyParam(const UniStrAbstract& method, const UniStrAbstract& info) {
    UniStrBuf param;
    param.append(method);
    param.append(':');
    param.append(info);
    // Appended after any parameters already present: method "inline" and info "abc|2^20" give
    // "inline:abc|2^20" at the returned index.
    m_keyParams.add(param);
    m_writeRaw = false;
    return m_keyParams.size() - 1;
}

int SDPFieldA_crypto::addKeyParam(const char* method, const char* info) {
    return addKeyParam(UniStr(method), UniStr(info));
}

int SDPFieldA_crypto::getKeyParamCount() const { return m_keyParams.size(); }

bool SDPFieldA_crypto::getKeyParam(int index, UniStr& method, UniStr& info) const {
    const UniStr* p = m_keyParams.getPtr(index);
    if (p == nullptr) return false;
    // Splits at the first colon only, so "inline:abc|1:4" gives method "inline" and info
    // "abc|1:4".
    int colon = p->indexOf(':');
    if (colon < 0) return false;
    method = UniStr(p->view().substr(0, static_cast<size_t>(colon)));
    info = UniStr(p->view().substr(static_cast<size_t>(colon) + 1));
    return true;
}

int SDPFieldA_crypto::getSessionParamCount() const { return m_sessionParams.size(); }
UniStr SDPFieldA_crypto::getSessionParam(int index) const { return m_sessionParams.get(index); }

// Builds the string part by part. With lifetime 20, lifetimeAsPower set, mki 1 and mkiLength 4 it
// gives "<key>|2^20|1:4". A negative lifetime or mki drops that part, and a null or empty key
// writes no key text.
UniStr SDPFieldA_crypto::buildInlineKeyInfo(const uint8_t* key, int keyLength, int64_t lifetime,
                                            bool lifetimeAsPower, int mki, int mkiLength) {
    UniStrBuf out;
    if (key != nullptr && keyLength > 0) out.append(EncoderBase64().encode(key, keyLength));
    if (lifetime >= 0) {
        out.append('|');
        if (lifetimeAsPower) out.append("2^");
        out.append(static_cast<long long>(lifetime));
    }
    if (mki >= 0) {
        out.append('|');
        out.append(mki);
        out.append(':');
        out.append(mkiLength);
    }
    return UniStr(out);
}

bool SDPFieldA_crypto::parseInlineKeyInfo(const UniStrAbstract& info, uint8_t* keyBuffer, int* keyLength,
                                          int64_t* lifetime, int* mki, int* mkiLength) {
    // The optional outputs start at -1 so that a part that is missing reads as -1.
    if (lifetime) *lifetime = -1;
    if (mki) *mki = -1;
    if (mkiLength) *mkiLength = -1;
    if (keyBuffer == nullptr || keyLength == nullptr || *keyLength <= 0) return false;
    const int bufferSize = *keyLength;

    std::string_view v = info.view();
    std::string_view keyPart = v, lifetimePart, mkiPart;
    bool hasLifetime = false, hasMki = false;
    // A '|' at position 0 does not split, so the whole text is then the key. After one '|', the
    // rest is the MKI when it holds a colon and the lifetime otherwise: "abc|2^20" sets a lifetime
    // and "abc|1:4" an MKI. With two bars the order is lifetime, then MKI.
    size_t bar = v.find('|');
    if (bar != std::string_view::npos && bar > 0) {
        keyPart = v.substr(0, bar);
        std::string_view rest = v.substr(bar + 1);
        size_t bar2 = rest.find('|');
        if (bar2 == std::string_view::npos) {
            if (rest.find(':') != std::string_view::npos) {
                hasMki = true;
                mkiPart = rest;
            } else {
                hasLifetime = true;
                lifetimePart = rest;
            }
        } else {
            hasLifetime = hasMki = true;
            lifetimePart = rest.substr(0, bar2);
            mkiPart = rest.substr(bar2 + 1);
        }
    }

    UniStr keyText(keyPart);
    // An empty key, or one decoding to no bytes, fails before decoding.
    if (DecoderBase64::getDecodedLength(keyText) < 1) return false;
    DecoderBase64 decoder;
    int decoded = decoder.decode(keyText.c_str(), keyText.length(), keyBuffer, bufferSize);
    // A result outside 1..bufferSize fails and leaves keyLength at the buffer size.
    if (decoded < 1 || decoded > bufferSize) return false;
    *keyLength = decoded;

    // The key length has already been written when a later part fails, and the lifetime is written
    // before the MKI is checked.
    if (hasLifetime) {
        int64_t value = 0;
        if (!readLifetime(lifetimePart, value)) return false;
        if (lifetime) *lifetime = value;
    }
    if (hasMki) {
        size_t colon = mkiPart.find(':');
        if (colon == std::string_view::npos) return false;
        int64_t value = 0, length = 0;
        // The MKI must be at least 1 and its length 1 to kMaxMkiLength: "1:4" gives mki 1 and
        // mkiLength 4, while "0:4" fails.
        if (!readDigits(mkiPart.substr(0, colon), 1, INT_MAX, value)) return false;
        if (!readDigits(mkiPart.substr(colon + 1), 1, kMaxMkiLength, length)) return false;
        if (mki) *mki = static_cast<int>(value);
        if (mkiLength) *mkiLength = static_cast<int>(length);
    }
    return true;
}

// Matches each session parameter against every flag name ignoring case, then adds the FEC bit from
// getFecOrder. "UNENCRYPTED_SRTCP FEC_ORDER=SRTP_FEC" gives 2 | 0x10 = 0x12, while FEC_SRTP sets
// no bit.
int SDPFieldA_crypto::getSessionFlags() const {
    int flags = 0;
    for (int i = 0; i < m_sessionParams.size(); ++i)
        for (const FlagName& f : kFlagNames)
            if (m_sessionParams.getPtr(i)->equalsIgnoreCase(f.name)) flags |= f.flag;
    if (getFecOrder() == SDPCRYPTO_FEC_SRTP_FEC) flags |= SDPCRYPTO_FEC_ORDER_SRTP_FEC;
    return flags;
}

void SDPFieldA_crypto::setSessionFlags(int flags) {
    m_writeRaw = false;
    // For each flag, the first parameter with its name is kept when the flag is wanted and later
    // duplicates are removed; when it is not wanted all copies go. A wanted flag with no parameter
    // is appended under its upper-case name.
    for (const FlagName& f : kFlagNames) {
        bool want = (flags & f.flag) != 0;
        bool kept = false;
        for (int i = 0; i < m_sessionParams.size();) {
            if (m_sessionParams.getPtr(i)->equalsIgnoreCase(f.name) && (!want || kept)) {
                m_sessionParams.remove(i);
                continue;
            }
            if (m_sessionParams.getPtr(i)->equalsIgnoreCase(f.name)) kept = true;
            ++i;
        }
        if (want && !kept) m_sessionParams.add(f.name);
    }
    // FEC order goes last. A 0x10 bit asks for SRTP_FEC; otherwise NOT_GIVEN removes both
    // recognised FEC_ORDER values, FEC_SRTP included.
    setFecOrder((flags & SDPCRYPTO_FEC_ORDER_SRTP_FEC) ? SDPCRYPTO_FEC_SRTP_FEC : SDPCRYPTO_FEC_NOT_GIVEN);
}

// The first recognised FEC_ORDER parameter is rewritten in place so its position is kept, later
// ones are removed, and one is appended when none exists. Orders other than FEC_SRTP and SRTP_FEC
// remove them all; the return only reports whether order is 1 to 3.
bool SDPFieldA_crypto::setFecOrder(int order) {
    m_writeRaw = false;
    const bool keep = order == SDPCRYPTO_FEC_FEC_SRTP || order == SDPCRYPTO_FEC_SRTP_FEC;
    const char* wanted = order == SDPCRYPTO_FEC_FEC_SRTP ? kFecSrtp : kSrtpFec;
    bool written = false;
    for (int i = 0; i < m_sessionParams.size();) {
        UniStr* p = m_sessionParams.getPtr(i);
        if (!isFecOrderParam(*p)) {
            ++i;
            continue;
        }
        if (keep && !written) {
            *p = wanted;
            written = true;
            ++i;
        } else {
            m_sessionParams.remove(i);
        }
    }
    if (keep && !written) m_sessionParams.add(wanted);
    return order >= SDPCRYPTO_FEC_NOT_GIVEN && order <= SDPCRYPTO_FEC_SRTP_FEC;
}

// The first parameter starting with the FEC_ORDER= prefix decides: an unknown value there gives
// UNRECOGNISED even if a later parameter is valid.
int SDPFieldA_crypto::getFecOrder() const {
    for (int i = 0; i < m_sessionParams.size(); ++i) {
        const UniStr* p = m_sessionParams.getPtr(i);
        if (p->view().substr(0, kFecPrefix.size()) != kFecPrefix) continue;
        if (p->equalsIgnoreCase(kFecSrtp)) return SDPCRYPTO_FEC_FEC_SRTP;
        if (p->equalsIgnoreCase(kSrtpFec)) return SDPCRYPTO_FEC_SRTP_FEC;
        return SDPCRYPTO_FEC_UNRECOGNISED;
    }
    return SDPCRYPTO_FEC_NOT_GIVEN;
}
