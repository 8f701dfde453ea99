/*
 * Implements the fields whose value is a display name and a URI: the generic uri field, Contact
 * with its q and expires parameters, and To/From with its tag. parseRaw takes received text and
 * strips a leading quoted display name. It then passes the rest to setValueAndParams, whose value
 * hook splits on angle brackets and parses the URI. Because that hook clears the name state,
 * parseRaw records the quoted name only after it returns. getValue writes a well-formed received
 * quoted name back verbatim, or otherwise re-quotes m_displayName. Subclasses mirror chosen
 * parameters into members through onParamSet and their setters, and copyTo carries those members
 * into clones.
 */
#include "sip/SIPHeaderFieldURI.h"

#include <cstdio>
#include <cstdlib>

#include "sip/SIPRandom.h"
#include "sip/SIPText.h"

SIPHeaderField_uri::SIPHeaderField_uri(int id, const UniStrAbstract& displayName, const URI& uri)
    : SIPHeaderField(id), m_displayName(displayName), m_uri(uri) {}

UniHeaderField* SIPHeaderField_uri::clone() const {
    auto* copy = new SIPHeaderField_uri(m_type);
    copyTo(copy);
    return copy;
}

// The quoted text and its flag are copied too, so a clone prints exactly like its source.
void SIPHeaderField_uri::copyTo(UniHeaderField* other) const {
    UniHeaderField::copyTo(other);
    if (auto* o = dynamic_cast<SIPHeaderField_uri*>(other)) {
        o->m_displayName = m_displayName;
        o->m_uri = m_uri;
        o->m_quotedName = m_quotedName;
        o->m_hasQuotedName = m_hasQuotedName;
    }
}

namespace {

// RFC 3261 quoted-string contents: a control character only as the second
// half of a quoted pair, and never CR or LF.
bool isWellQuoted(std::string_view text) {
    // A backslash always consumes the next byte, which must exist and must not be CR, LF or a byte
    // of 0x80 and above. Unescaped, a '"', DEL or a control byte other than tab is refused; other
    // high bytes pass.
    for (size_t j = 0; j < text.size(); ++j) {
        const unsigned char c = static_cast<unsigned char>(text[j]);
        if (c == '\\') {
            if (++j == text.size()) return false;
            const unsigned char escaped = static_cast<unsigned char>(text[j]);
            if (escaped == '\r' || escaped == '\n' || escaped >= 0x80) return false;
        } else if (c == '"' || (c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

UniStr SIPHeaderField_uri::getValue() const {
    std::string out;
    // Three forms of name: the received quoted text as it came, m_displayName re-quoted, or none
    // when the name is empty.
    if (m_hasQuotedName) {
        out.push_back('"');
        out.append(m_quotedName);
        out.append("\" ");
    } else if (!m_displayName.isEmpty()) {
        std::string_view name = m_displayName.view();
        // Backslashes are added only when the name holds a '"' or '\\': a"b prints as "a\"b".
        // Control bytes other than tab are dropped.
        const bool escape = name.find_first_of("\"\\") != std::string_view::npos;
        out.push_back('"');
        for (char c : name) {
            const unsigned char u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7F) continue;
            if (escape && (c == '"' || c == '\\')) out.push_back('\\');
            out.push_back(c);
        }
        out.append("\" ");
    }
    // A "*" scheme with no host is the Contact wildcard, printed bare without angle brackets.
    if (m_uri.scheme() == "*" && m_uri.host().empty()) {
        out.push_back('*');
    } else {
        out.push_back('<');
        out.append(m_uri.toString().view());
        out.push_back('>');
    }
    // Every byte: a received quoted name may hold an escaped NUL.
    UniStr value;
    value.setText(out.data(), static_cast<int>(out.size()));
    return value;
}

// Clears the quoted-name flag first, so a value set later no longer echoes an old received name.
// Up to two non-empty pieces are cut at '<' and '>'. "Bob <sip:b@h>" gives "Bob " and "sip:b@h".
// "<sip:b@h>" gives only one piece, so the whole trimmed text goes to URI::fromMessage.
bool SIPHeaderField_uri::onValueSet(const UniStr& value) {
    m_hasQuotedName = false;
    std::string_view v = siptext::trim(value.view());
    std::vector<std::string_view> pieces;
    size_t i = 0;
    while (i < v.size() && pieces.size() < 2) {
        size_t j = v.find_first_of("<>", i);
        if (j == std::string_view::npos) j = v.size();
        if (j > i) pieces.push_back(v.substr(i, j - i));
        i = j + 1;
    }
    if (v == "*") {
        m_displayName = UniStr();
        m_uri = URI();
        m_uri.setScheme("*");
        // The wildcard is accepted only in Contact; To and From still store it but answer false.
        return m_type == SIP_HDR_CONTACT;
    }
    // A URI of a scheme we do not serve is kept as text: the message may
    // still be answered, and the field prints back as it came.
    if (pieces.size() < 2) {
        m_displayName = UniStr();
        m_uri = URI::fromMessage(v);
    } else {
        std::string_view name = siptext::trim(pieces[0]);
        // Surrounding quotes come off a name that parseRaw did not handle, such as one reaching
        // the hook through a plain setValue.
        if (!name.empty() && name.front() == '"') name.remove_prefix(1);
        if (!name.empty() && name.back() == '"') name.remove_suffix(1);
        m_displayName = UniStr(name);
        m_uri = URI::fromMessage(pieces[1]);
    }
    return m_uri.isValid() || m_uri.isOpaque();
}

// Leading blanks, CR and LF are skipped before looking for a quote. Without a quote, the whole
// text is parsed, and a NUL anywhere makes it invalid. A backslash skips the next byte, so an
// escaped '"' does not close the name. An unclosed quote parses the whole text and answers false.
// For example, "A\"B" <sip:x> parses <sip:x>, sets the display name A"B, and keeps A\"B to print
// back.
bool SIPHeaderField_uri::parseRaw(std::string_view raw) {
    // A NUL would silently cut the text short.
    const bool hasNul = raw.find('\0') != std::string_view::npos;
    size_t i = 0;
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\r' || raw[i] == '\n')) ++i;
    if (i >= raw.size() || raw[i] != '"') return setValueAndParams(UniStr(raw)) && !hasNul;
    size_t close = std::string_view::npos;
    bool escaped = false;
    bool bare = false;  // a control character without its backslash
    for (size_t j = i + 1; j < raw.size(); ++j) {
        const unsigned char c = static_cast<unsigned char>(raw[j]);
        if (c == '\\') {
            escaped = true;
            ++j;
        } else if (c == '"') {
            close = j;
            break;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            bare = true;
        }
    }
    if (close == std::string_view::npos) {
        setValueAndParams(UniStr(raw));
        return false;
    }
    std::string_view rest = raw.substr(close + 1);
    // Valid only if the rest parsed, holds no NUL, and the quoted name has no bare control byte.
    bool ok = setValueAndParams(UniStr(rest)) && rest.find('\0') == std::string_view::npos && !bare;
    std::string_view quoted = raw.substr(i + 1, close - i - 1);
    if (!quoted.empty()) {
        // Escaped control characters are kept here but never written out.
        std::string name;
        for (size_t j = 0; j < quoted.size(); ++j) {
            // Unescaping happens only when a backslash was seen. The j + 1 test keeps a trailing
            // lone backslash as it is.
            if (escaped && quoted[j] == '\\' && j + 1 < quoted.size()) ++j;
            name.push_back(quoted[j]);
        }
        // This has to come after setValueAndParams, whose hook has just cleared m_displayName. An
        // empty "" sets no name here, yet it is well quoted, so it prints back as "".
        setDisplayName(UniStr(std::string_view(name)));
    }
    if (isWellQuoted(quoted)) {
        m_quotedName.assign(quoted);
        m_hasQuotedName = true;
    }
    return ok;
}

// ---- Contact

SIPHeaderField_Contact::SIPHeaderField_Contact(const UniStrAbstract& displayName, const URI& uri)
    : SIPHeaderField_uri(SIP_HDR_CONTACT, displayName, uri) {
    // -1 in m_q and m_expires means the parameter is absent, so both are removed here.
    removeParam("q");
    m_q = -1;
    setExpires(-1);
}

UniHeaderField* SIPHeaderField_Contact::clone() const {
    auto* copy = new SIPHeaderField_Contact();
    copyTo(copy);
    return copy;
}

void SIPHeaderField_Contact::copyTo(UniHeaderField* other) const {
    SIPHeaderField_uri::copyTo(other);
    if (auto* o = dynamic_cast<SIPHeaderField_Contact*>(other)) {
        o->m_q = m_q;
        o->m_expires = m_expires;
    }
}

bool SIPHeaderField_Contact::onValueSet(const UniStr& value) { return SIPHeaderField_uri::onValueSet(value); }

bool SIPHeaderField_Contact::onParamSet(const UniStr& name, const UniStr& value) {
    if (siptext::equalsIgnoreCase(name.view(), "q")) {
        // An empty q reads as -1. Otherwise strtod reads the leading number, giving 0 for text
        // that is not a number; q never marks the field invalid.
        m_q = value.isEmpty() ? -1.0f : static_cast<float>(std::strtod(value.c_str(), nullptr));
    } else if (siptext::equalsIgnoreCase(name.view(), "expires")) {
        if (value.isEmpty()) {
            m_expires = -1;
            return true;
        }
        int64_t n = 0;
        const bool ok = siptext::parseNumber(value.view(), INT32_MAX, n);
        // The expires value is capped at INT32_MAX by parseNumber; the hook answers false for text
        // that does not read as a number.
        m_expires = static_cast<int32_t>(n);
        return ok;
    }
    return true;
}

bool SIPHeaderField_Contact::setQ(float q) {
    // -1 removes the parameter. The negated range test also refuses NaN. The value is written with
    // "%f", so 0.5 becomes "0.500000".
    if (q == -1.0f) {
        removeParam("q");
        m_q = -1;
        return true;
    }
    if (!(q >= 0.0f && q <= 1.0f)) return false;
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(q));
    setParam("q", text);
    m_q = q;
    return true;
}

bool SIPHeaderField_Contact::setExpires(int expires) {
    // -1 removes the parameter and anything below -1 is refused. Other values are written as
    // decimal text.
    if (expires == -1) {
        removeParam("expires");
        m_expires = -1;
        return true;
    }
    if (expires < -1) return false;
    setParam("expires", UniStr::valueOf(expires));
    m_expires = expires;
    return true;
}

// ---- To / From

SIPHeaderField_ToFrom::SIPHeaderField_ToFrom(bool isTo, const UniStrAbstract& displayName, const URI& uri)
    : SIPHeaderField_uri(isTo ? SIP_HDR_TO : SIP_HDR_FROM, displayName, uri) {}

UniHeaderField* SIPHeaderField_ToFrom::clone() const {
    // Whether the copy is To or From is decided from m_type.
    auto* copy = new SIPHeaderField_ToFrom(m_type == SIP_HDR_TO);
    copyTo(copy);
    return copy;
}

void SIPHeaderField_ToFrom::copyTo(UniHeaderField* other) const {
    SIPHeaderField_uri::copyTo(other);
    if (auto* o = dynamic_cast<SIPHeaderField_ToFrom*>(other)) o->m_tag = m_tag;
}

bool SIPHeaderField_ToFrom::onParamSet(const UniStr& name, const UniStr& value) {
    // The tag is mirrored from whatever was received; every other parameter is accepted as it is.
    if (siptext::equalsIgnoreCase(name.view(), "tag")) m_tag = value;
    return true;
}

void SIPHeaderField_ToFrom::setTag(const UniStrAbstract& tag) {
    if (tag.isEmpty()) {
        removeParam("tag");
        m_tag = UniStr();
        return;
    }
    // m_tag changes only when setParam accepts the tag, so the member never holds a tag the
    // parameters lack.
    if (setParam("tag", tag)) m_tag = tag;
}

void SIPHeaderField_ToFrom::generateTag() { setTag(UniStr("QZ") + getRandomHexString(5)); }
