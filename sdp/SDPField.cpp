/*
 * Maps SDP line letters to type codes and builds the line object of the matching class, picking an
 * a= subclass by the attribute name. A caller gets a line from create and then calls setValue,
 * which stores the raw text in m_value and passes it to the virtual parse; the base parse accepts
 * any text. toString joins the letter, '=' and getValueText, and replaces control bytes so that a
 * value cannot break the line. readNumber and readDigits are the range-checked number readers for
 * the line classes, and s= and v= set default text in their constructors.
 */
#include "sdp/SDPField.h"

#include <climits>

#include "base/strings/UniStrBuf.h"
#include "sdp/SDPFieldA.h"
#include "sdp/SDPFieldA_crypto.h"
#include "sdp/SDPFieldA_fmtp.h"
#include "sdp/SDPFieldA_rtcp_fb.h"
#include "sdp/SDPFieldA_rtpmap.h"
#include "sdp/SDPFieldA_ssrc_range.h"
#include "sdp/SDPFieldA_tcap.h"
#include "sdp/SDPFieldB.h"
#include "sdp/SDPFieldC.h"
#include "sdp/SDPFieldM.h"
#include "sdp/SDPFieldO.h"

SDPField::SDPField(int type, int mediaIndex) : m_mediaIndex(mediaIndex), m_type(type) {}

SDPField::~SDPField() = default;

int SDPField::getTypeForLetter(char ch) {
    switch (ch | 0x20) {  // folds A-Z to a-z; other bytes do not become letters below
    case 'm': return SDPFIELD_M;
    case 'v': return SDPFIELD_V;
    case 'o': return SDPFIELD_O;
    case 's': return SDPFIELD_S;
    case 'i': return SDPFIELD_I;
    case 'u': return SDPFIELD_U;
    case 'e': return SDPFIELD_E;
    case 'p': return SDPFIELD_P;
    case 'c': return SDPFIELD_C;
    case 'b': return SDPFIELD_B;
    case 't': return SDPFIELD_T;
    case 'r': return SDPFIELD_R;
    case 'z': return SDPFIELD_Z;
    case 'k': return SDPFIELD_K;
    case 'a': return SDPFIELD_A;
    default: return SDPFIELD_NONE;
    }
}

// Only a= lines use the value, so this converts it and defers to the other overload.
SDPField* SDPField::create(int type, int mediaIndex, const char* value) {
    return create(type, mediaIndex, UniStr(value));
}

SDPField* SDPField::create(int type, int mediaIndex, const UniStrAbstract& value) {
    switch (type) {
    case SDPFIELD_M: return new SDPFieldM(mediaIndex);
    case SDPFIELD_V: return new SDPFieldV(mediaIndex);
    case SDPFIELD_O: return new SDPFieldO(mediaIndex);
    case SDPFIELD_S: return new SDPFieldS(mediaIndex);
    case SDPFIELD_I: return new SDPFieldI(mediaIndex);
    case SDPFIELD_U: return new SDPFieldU(mediaIndex);
    case SDPFIELD_E: return new SDPFieldE(mediaIndex);
    case SDPFIELD_P: return new SDPFieldP(mediaIndex);
    case SDPFIELD_C: return new SDPFieldC(mediaIndex);
    case SDPFIELD_B: return new SDPFieldB(mediaIndex);
    case SDPFIELD_T: return new SDPFieldT(mediaIndex);
    case SDPFIELD_R: return new SDPFieldR(mediaIndex);
    case SDPFIELD_Z: return new SDPFieldZ(mediaIndex);
    case SDPFIELD_K: return new SDPFieldK(mediaIndex);
    case SDPFIELD_A: {
        // The attribute name is the text before the first colon, or all of it: "rtpmap:96
        // opus/48000" gives "rtpmap" and a SDPFieldA_rtpmap, "sendrecv" gives a generic SDPFieldA,
        // and an "acap:2 ..." value gives "acap", which is also generic.
        std::string_view v = value.view();
        size_t colon = v.find(':');
        switch (SDPFieldA::getKindForName(colon == std::string_view::npos ? v : v.substr(0, colon))) {
        case SDPATTR_RTPMAP: return new SDPFieldA_rtpmap(mediaIndex);
        case SDPATTR_FMTP: return new SDPFieldA_fmtp(mediaIndex);
        case SDPATTR_TCAP: return new SDPFieldA_tcap(mediaIndex);
        case SDPATTR_RTCP_FB: return new SDPFieldA_rtcp_fb(mediaIndex);
        // rtcp-rsize has no class of its own; the generic attribute is tagged with the kind so
        // getKind still reports it.
        case SDPATTR_RTCP_RSIZE: return new SDPFieldA(mediaIndex, SDPATTR_RTCP_RSIZE);
        case SDPATTR_CRYPTO: return new SDPFieldA_crypto(mediaIndex);
        case SDPATTR_SSRC_RANGE: return new SDPFieldA_ssrc_range(mediaIndex);
        default: return new SDPFieldA(mediaIndex);
        }
    }
    // Any other code, including SDPFIELD_NONE, gets a base line that keeps the code as given.
    default: return new SDPField(type, mediaIndex);
    }
}

bool SDPField::setValue(const UniStrAbstract& text) {
    // The text is stored before parsing, so it is kept even when parse answers false.
    m_value = text;
    return parse(m_value);
}

bool SDPField::setValue(const char* text) { return setValue(UniStr(text)); }

void SDPField::setMediaIndex(int mediaIndex) { m_mediaIndex = mediaIndex; }

int SDPField::getMediaIndex() const { return m_mediaIndex; }

int SDPField::getType() const { return m_type; }

// A negative index, for example -1, answers SDPSCOPE_NONE.
int SDPField::getScope() const {
    if (m_mediaIndex == 0) return SDPSCOPE_SESSION;
    return m_mediaIndex > 0 ? SDPSCOPE_MEDIA : SDPSCOPE_NONE;
}

// The letter is the code's low byte: SDPFIELD_M is 0x16D, whose low byte 0x6D is 'm';
// SDPFIELD_NONE gives a NUL character.
char SDPField::getLetter() const { return static_cast<char>(m_type & 0xFF); }

UniStr SDPField::getValueText() const { return m_value; }

SDPField* SDPField::clone() const {
    auto* copy = new SDPField(m_type, m_mediaIndex);
    copyTo(copy);
    return copy;
}

UniStr SDPField::toString() const {
    UniStr value = getValueText();
    UniStrBuf line(value.length() + 3);
    line.append(getLetter());
    line.append('=');
    line.append(value);
    // Control bytes never reach the wire: a value set by a caller must not
    // end the line early and start a line of its own (a tab is a blank).
    char* p = line.data();
    // The whole line is scanned, letter included: a value "x\r\na=y" is written as "a=x__a=y".
    for (int i = 0; i < line.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) p[i] = '_';
    }
    return UniStr(line);
}

// Subclasses override this to split the value into fields; here every text parses.
bool SDPField::parse(const UniStrAbstract& text) {
    (void)text;
    return true;
}

void SDPField::copyTo(SDPField* other) const {
    // A null target or a copy onto itself is ignored; the type is copied too, so a base clone
    // keeps its code.
    if (other == nullptr || other == this) return;
    other->m_mediaIndex = m_mediaIndex;
    other->m_type = m_type;
    other->m_value = m_value;
}

int64_t SDPField::readNumber(std::string_view text, int64_t low, int64_t high, int64_t fallback) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Beyond this magnitude the value is out of every range we use.
    constexpr int64_t kCeiling = INT64_MAX / 10 - 10;
    int64_t value = 0;
    bool tooLarge = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // A value at most kCeiling times 10 plus 9 stays below INT64_MAX, so nothing overflows;
        // later digits are still consumed but only mark the number too large, so 20 digits give
        // the fallback.
        if (value > kCeiling) {
            tooLarge = true;
            continue;
        }
        value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    // With no digits the value is 0, which is itself range-checked: "abc" over [1, 9] gives the
    // fallback. "-5" over [0, 100] also gives the fallback.
    if (tooLarge || value < low || value > high) return fallback;
    return value;
}

bool SDPField::readDigits(std::string_view text, int64_t low, int64_t high, int64_t& out) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t value = 0;  // 19 digits always fit
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > static_cast<uint64_t>(INT64_MAX)) return false;
    const auto v = static_cast<int64_t>(value);
    if (v < low || v > high) return false;
    out = v;
    return true;
}

// Each plain class's clone builds an object of that same class, so copyTo fills a target of the
// matching type.
#define VORLIX_SDP_PLAIN_FIELD_BODY(Name)                                      \
    Name::~Name() = default;                                                  \
    SDPField* Name::clone() const {                                           \
        auto* copy = new Name(m_mediaIndex);                                  \
        copyTo(copy);                                                         \
        return copy;                                                          \
    }

VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldE)
VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldI)
VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldK)
VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldP)
VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldR)
VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldT)
VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldU)
VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldZ)
VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldS)
VORLIX_SDP_PLAIN_FIELD_BODY(SDPFieldV)

#undef VORLIX_SDP_PLAIN_FIELD_BODY

SDPFieldS::SDPFieldS(int mediaIndex) : SDPField(SDPFIELD_S, mediaIndex) { setValue("-"); }

// As with s=, the default goes through setValue, so m_value holds it until a caller sets another
// value.
SDPFieldV::SDPFieldV(int mediaIndex) : SDPField(SDPFIELD_V, mediaIndex) { setValue("0"); }
