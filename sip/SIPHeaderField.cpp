/*
 * Maps SIP header ids to long names and compact letters, and implements the field classes whose
 * values need structure: Call-ID generation, the integer headers, CSeq and Event. Each subclass
 * keeps its parsed data in step with the value text in two directions. The value hook onValueSet
 * reads text into members, and the setters rewrite m_value from the members. clone builds a bare
 * object of the same class and then calls copyTo, which copies the base value and parameters
 * followed by each subclass's own members; a new member must be added to copyTo or clones will
 * lose it. trimParamNames tidies the parameter names of a parsed value.
 */
#include "sip/SIPHeaderField.h"

#include <strings.h>

#include <cstring>

#include "base/system/UniRand.h"
#include "base/strings/UniStrBuf.h"
#include "net/sockets/NetUtils.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRandom.h"
#include "sip/SIPText.h"

// Long names by id (index 0 unused) and compact letters (0 for none).
namespace {

// Indexed by header id. Index 0 is a placeholder, and nameOf and idOf read up to SIP_HDR_COUNT, so
// the array must stay longer than that.
constexpr const char* kLongNames[97] = {
    "?",
    "Accept",
    "Accept-Contact",
    "Accept-Encoding",
    "Accept-Language",
    "Accept-Resource-Priority",
    "Alert-Info",
    "Allow",
    "Allow-Events",
    "Authentication-Info",
    "Authorization",
    "Call-ID",
    "Call-Info",
    "Contact",
    "Content-Disposition",
    "Content-Encoding",
    "Content-Language",
    "Content-Length",
    "Content-Type",
    "CSeq",
    "Date",
    "Diversion",
    "Encryption",
    "Error-Info",
    "Event",
    "Expires",
    "From",
    "Hide",
    "History-Info",
    "Identity",
    "Identity-Info",
    "In-Reply-To",
    "Join",
    "Max-Forwards",
    "MIME-Version",
    "Min-Expires",
    "Min-SE",
    "Organization",
    "P-Access-Network-Info",
    "P-Asserted-Identity",
    "P-Associated-URI",
    "P-Called-Party-ID",
    "P-Charging-Function-Addresses",
    "P-Charging-Vector",
    "P-DCS-Trace-Party-ID",
    "P-DCS-OSPS",
    "P-DCS-Billing-Info",
    "P-DCS-LAES",
    "P-DCS-Redirect",
    "P-Media-Authorization",
    "P-Preferred-Identity",
    "P-User-Database",
    "P-Visited-Network-ID",
    "Path",
    "Priority",
    "Privacy",
    "Proxy-Authenticate",
    "Proxy-Authorization",
    "Proxy-Require",
    "RAck",
    "Reason",
    "Record-Route",
    "Refer-Sub",
    "Refer-To",
    "Referred-By",
    "Reject-Contact",
    "Remote-Party-ID",
    "Replaces",
    "Reply-To",
    "Request-Disposition",
    "Require",
    "Resource-Priority",
    "Response-Key",
    "Retry-After",
    "Route",
    "RSeq",
    "Security-Client",
    "Security-Server",
    "Security-Verify",
    "Server",
    "Service-Route",
    "Session-Expires",
    "SIP-ETag",
    "SIP-If-Match",
    "Subject",
    "Subscription-State",
    "Supported",
    "Target-Dialog",
    "Timestamp",
    "To",
    "Unsupported",
    "User-Agent",
    "Via",
    "Warning",
    "WWW-Authenticate",
    "X-Brantel-PXS-Token",
    "X-Brantel-PXS-Redirected",
};

// Parallel to kLongNames with the same index: a lowercase letter or 0. idOf returns the first id
// holding a letter, so each letter should appear once.
constexpr char kCompact[97] = {
    0, 0, 'a', 0, 0, 0, 0, 0, 'u', 0, 0, 'i',
    0, 'm', 0, 'e', 0, 'l', 'c', 0, 0, 0, 0, 0,
    'o', 0, 'f', 0, 0, 'y', 'n', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 'r', 'b', 'j', 0, 0, 0, 'd', 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 0, 0,
    's', 0, 'k', 0, 0, 't', 0, 0, 'v', 0, 0, 0,
    0,
};

}  // namespace

UniStr SIPHeaderField::getName(int form) const { return UniStr(nameOf(m_type, form != 0)); }

UniHeaderField* SIPHeaderField::clone() const {
    auto* copy = new SIPHeaderField(m_type);
    copyTo(copy);
    return copy;
}

// i advances only when the entry at i stays. After an erase, the next entry has moved into i. For
// example, [("tag ","a"),("tag","b")]: at i=0 the trimmed "tag" is found at 1, which is later, so
// entry 0 is erased and "b" stands. For [("tag","a"),(" tag","b")]: at i=1, "tag" is found at 0,
// so entry 0 takes "b", entry 1 is erased, and onParamSet("tag","b") runs.
void SIPHeaderField::trimParamNames() {
    for (size_t i = 0; i < m_params.size();) {
        const std::string_view name = siptext::trim(m_params[i].first.view());
        if (name.size() == static_cast<size_t>(m_params[i].first.length())) {
            ++i;
            continue;
        }
        // A name that differed from another only by blanks is that
        // parameter: the value written last wins, as for a repeated name,
        // and the field prints as it reads back.
        const UniStr trimmed(name);
        // Copied before the erase below, which would otherwise destroy the value still needed for
        // the earlier entry and for onParamSet.
        const UniStr value = m_params[i].second;
        const int other = findParam(trimmed.c_str());
        if (other < 0) {
            m_params[i].first = trimmed;
            ++i;
        } else {
            if (static_cast<size_t>(other) < i) m_params[static_cast<size_t>(other)].second = value;
            m_params.erase(m_params.begin() + static_cast<std::ptrdiff_t>(i));
            // The later entry keeps its own value, which was already applied when it was parsed,
            // so no hook runs here.
            if (static_cast<size_t>(other) > i) continue;
        }
        // The hook runs again under the trimmed name, which subclasses such as Contact or To/From
        // may recognise where the untrimmed name was ignored. Its answer is not used.
        onParamSet(trimmed, value);
    }
}

const char* SIPHeaderField::nameOf(int id, bool compact) {
    if (id < 1 || id > SIP_HDR_COUNT) return "?";
    if (compact && kCompact[id] != 0) {
        // The letters live in static storage, so the returned one-character string stays valid
        // after the call. The index assumes kCompact holds only lowercase letters.
        static constexpr char kLetters[26][2] = {
            {'a', 0}, {'b', 0}, {'c', 0}, {'d', 0}, {'e', 0}, {'f', 0}, {'g', 0}, {'h', 0}, {'i', 0},
            {'j', 0}, {'k', 0}, {'l', 0}, {'m', 0}, {'n', 0}, {'o', 0}, {'p', 0}, {'q', 0}, {'r', 0},
            {'s', 0}, {'t', 0}, {'u', 0}, {'v', 0}, {'w', 0}, {'x', 0}, {'y', 0}, {'z', 0}};
        return kLetters[kCompact[id] - 'a'];
    }
    return kLongNames[id];
}

// A single character is always treated as a compact letter, never as a long name, after folding an
// uppercase letter to lowercase. Longer names are matched case-insensitively by a linear scan of
// kLongNames.
int SIPHeaderField::idOf(std::string_view name) {
    if (name.empty()) return 0;
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (int id = 1; id <= SIP_HDR_COUNT; ++id)
            if (kCompact[id] == c) return id;
        return 0;
    }
    for (int id = 1; id <= SIP_HDR_COUNT; ++id)
        if (siptext::equalsIgnoreCase(kLongNames[id], name)) return id;
    return 0;
}

UniStr SIPHeaderField_unknown::getName(int form) const {
    (void)form;
    return m_name;
}

UniHeaderField* SIPHeaderField_unknown::clone() const {
    auto* copy = new SIPHeaderField_unknown(m_name);
    copyTo(copy);
    return copy;
}

// ---- Call-ID

SIPHeaderField_Call_ID::SIPHeaderField_Call_ID(bool generateNow) : SIPHeaderField(SIP_HDR_CALL_ID) {
    // With false the value stays empty. Parsing and clone use this so they pay for no random bytes
    // or host lookup before the value is overwritten.
    if (generateNow) generate();
}

UniHeaderField* SIPHeaderField_Call_ID::clone() const {
    auto* copy = new SIPHeaderField_Call_ID(false);
    copyTo(copy);
    return copy;
}

namespace {

// RFC 3261 "word" characters besides letters and digits.
bool isWordChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The c != 0 test is needed because strchr also finds the terminating NUL of the set.
    return c != 0 && std::strchr("-.!%*_+`'~()<>:\\\"/[]?{}", c) != nullptr;
}

}  // namespace

// Suffix characters outside the word set become '_', so "a b" gives "-a_b". Host characters other
// than letters, digits, '.' and '-' also become '_'. The host loop stops once the text reaches
// kMaxLength. A suffix is not bounded while it is copied, so the final resize cuts any overrun.
void SIPHeaderField_Call_ID::generate(const char* suffix, const char* host) {
    std::string out = "QZ";
    out.append(getRandomHexString(5).view());
    if (suffix && *suffix) {
        out.push_back('-');
        for (const char* p = suffix; *p; ++p)
            out.push_back(isWordChar(static_cast<unsigned char>(*p)) ? *p : '_');
    }
    out.push_back('@');
    const UniStr name = host && *host ? UniStr(host) : NetUtils::getFullHostName();
    for (char c : name.view()) {
        if (out.size() >= static_cast<size_t>(kMaxLength)) break;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-';
        out.push_back(keep ? c : '_');
    }
    if (out.size() > static_cast<size_t>(kMaxLength)) out.resize(static_cast<size_t>(kMaxLength));
    setValue(UniStr(std::string_view(out)));
}

// ---- integer

namespace {

// Max-Forwards is capped at 255; every other integer header allows up to INT32_MAX.
int64_t maxFor(int id) { return id == SIP_HDR_MAX_FORWARDS ? 255 : INT32_MAX; }

}  // namespace

SIPHeaderField_integer::SIPHeaderField_integer(int id, int number) : SIPHeaderField(id), m_number(number) {
    // The text is written directly, so the field prints its number without going through the value
    // hook.
    m_value = UniStr::valueOf(number);
}

UniHeaderField* SIPHeaderField_integer::clone() const {
    auto* copy = new SIPHeaderField_integer(m_type, m_number);
    copyTo(copy);
    return copy;
}

void SIPHeaderField_integer::copyTo(UniHeaderField* other) const {
    UniHeaderField::copyTo(other);
    // The dynamic_cast lets copyTo fill a target of any field class. Only an integer target
    // receives m_number.
    if (auto* o = dynamic_cast<SIPHeaderField_integer*>(other)) o->m_number = m_number;
}

bool SIPHeaderField_integer::onValueSet(const UniStr& value) {
    int64_t n = 0;
    bool ok = siptext::parseNumber(value.view(), maxFor(m_type), n);
    // The lower clamp keeps the narrowing cast from wrapping; the upper side is bounded by maxFor
    // in parseNumber.
    m_number = static_cast<int32_t>(n < INT32_MIN ? INT32_MIN : n);
    return ok;
}

int SIPHeaderField_integer::increment() {
    // INT32_MAX wraps explicitly to INT32_MIN, so the addition never overflows.
    setNumber(m_number == INT32_MAX ? INT32_MIN : m_number + 1);
    return m_number;
}

int SIPHeaderField_integer::decrement() {
    // setNumber is virtual. On a CSeq it refuses negatives, so decrementing 0 asks for -1, is
    // refused, and the number stays 0.
    setNumber(m_number == INT32_MIN ? INT32_MAX : m_number - 1);
    return m_number;
}

bool SIPHeaderField_integer::setNumber(int number) {
    m_number = number;
    // Always true, and m_value is rewritten from the number so text and number cannot drift apart.
    m_value = UniStr::valueOf(number);
    return true;
}

// ---- CSeq

SIPHeaderField_CSeq::SIPHeaderField_CSeq(int method, bool random)
    : SIPHeaderField_integer(SIP_HDR_CSEQ, 1), m_method(method) {
    if (random) randomize();
    // The integer constructor wrote just "1" as the text; this adds the method so the value reads
    // "number method".
    m_value = getValue();
}

UniHeaderField* SIPHeaderField_CSeq::clone() const {
    auto* copy = new SIPHeaderField_CSeq(m_method, false);
    copyTo(copy);
    return copy;
}

void SIPHeaderField_CSeq::copyTo(UniHeaderField* other) const {
    SIPHeaderField_integer::copyTo(other);
    if (auto* o = dynamic_cast<SIPHeaderField_CSeq*>(other)) {
        o->m_method = m_method;
        o->m_methodText = m_methodText;
    }
}

UniStr SIPHeaderField_CSeq::getMethodText() const {
    // The received text of an unknown method is used only while m_method is 0. setMethod clears
    // it.
    if (m_method == 0 && !m_methodText.isEmpty()) return m_methodText;
    return UniStr(SIPMethodMask::nameOf(m_method));
}

UniStr SIPHeaderField_CSeq::getValue() const {
    UniStrBuf out;
    out.append(m_number);
    out.append(' ');
    // For example, number 42 with the unknown method text "FOO" prints "42 FOO".
    out.append(getMethodText());
    return UniStr(out);
}

bool SIPHeaderField_CSeq::onValueSet(const UniStr& value) {
    // Exactly two blank-separated pieces are required. "7 FOO" reads number 7 and keeps "FOO" as
    // text if no method code matches, answering true. "7" alone or "7 FOO BAR" keep the number but
    // answer false. Any negative leading number is stored as 0.
    std::vector<std::string_view> pieces = siptext::splitBlanks(value.view());
    int64_t n = 0;
    bool ok = !pieces.empty() && siptext::parseNumber(pieces[0], INT32_MAX, n);
    m_number = static_cast<int32_t>(n < 0 ? 0 : n);
    m_method = 0;
    m_methodText = UniStr();
    if (pieces.size() >= 2) {
        m_method = SIPMethodMask::valueOf(pieces[1]);
        if (m_method == 0 && siptext::isToken(pieces[1])) m_methodText = UniStr(pieces[1]);
        if (m_method == 0 && !siptext::isToken(pieces[1])) ok = false;
    }
    return ok && pieces.size() == 2;
}

int SIPHeaderField_CSeq::increment() {
    // INT32_MAX wraps to 0 rather than going negative. The base setNumber is called directly, and
    // m_value is then rebuilt with the method.
    int next = m_number == INT32_MAX ? 0 : m_number + 1;
    SIPHeaderField_integer::setNumber(next < 0 ? 0 : next);
    m_value = getValue();
    return m_number;
}

bool SIPHeaderField_CSeq::setNumber(int number) {
    if (number < 0) return false;
    SIPHeaderField_integer::setNumber(number);
    m_value = getValue();
    return true;
}

void SIPHeaderField_CSeq::setMethod(int method) {
    m_method = method;
    // The old unknown-method text is cleared so a stale name is not printed with the new method.
    m_methodText = UniStr();
    m_value = getValue();
}

int SIPHeaderField_CSeq::randomize() {
    unsigned char b[4];
    UniRand::secureBytes(b, sizeof b);
    // Masking the top bit of the first byte keeps the result in 0..2^31-1, which CSeq::setNumber
    // accepts.
    int n = ((b[0] & 0x7F) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    setNumber(n);
    return n;
}

// ---- Event

SIPHeaderField_Event::SIPHeaderField_Event(const char* event, const char* id) : SIPHeaderField(SIP_HDR_EVENT) {
    // The base setValue stores the event text, and setId then adds the id parameter, or removes it
    // when empty.
    UniHeaderField::setValue(event);
    setId(id);
}

UniHeaderField* SIPHeaderField_Event::clone() const {
    auto* copy = new SIPHeaderField_Event();
    copyTo(copy);
    return copy;
}

bool SIPHeaderField_Event::setId(const UniStrAbstract& id) {
    if (id.isEmpty()) {
        removeParam("id");
        return true;
    }
    return setParam("id", id);
}

// A null id becomes empty and so removes the parameter.
bool SIPHeaderField_Event::setId(const char* id) { return setId(UniStr(id ? id : "")); }

// The package is the text before the first dot, so "a.b.c" gives package "a" and template "b.c".
// Without a dot, the whole value is the package and the template is empty.
UniStr SIPHeaderField_Event::getPackage() const {
    size_t dot = m_value.view().find('.');
    return dot == std::string_view::npos ? m_value : UniStr(m_value.view().substr(0, dot));
}

UniStr SIPHeaderField_Event::getTemplate() const {
    size_t dot = m_value.view().find('.');
    return dot == std::string_view::npos ? UniStr() : UniStr(m_value.view().substr(dot + 1));
}

UniStr SIPHeaderField_Event::getId() const {
    int i = findParam("id");
    // A missing id and an empty one both read as empty.
    return i < 0 ? UniStr() : getParamValue(i);
}

bool SIPHeaderField_Event::matches(const SIPHeaderField_Event* other) const {
    // The comparison is byte-exact and case-sensitive. A null other never matches, while two
    // events without an id match on their text alone.
    return other && m_value.view() == other->m_value.view() && getId().view() == other->getId().view();
}
