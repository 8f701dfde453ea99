/*
 * Keeps an SDP description as one flat vector of reference-counted fields: session-level lines
 * (media index 0) first, then each m= section in the order its m= line was added. Within a
 * section, fields are sorted by field type, and fields of equal type stay in arrival order. parse
 * splits text into lines, builds each field, drops lines that would not print back as read, and
 * adds the rest through addField; toString writes the list back. Most lookups find a section with
 * sectionStart and sectionEnd and scan it. Getters that return a field add a reference the caller
 * must release, except mLineOf, which lends one.
 */
#include "sdp/SDPDescSession.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStrBuf.h"
#include "sdp/SDPFieldA.h"
#include "sdp/SDPFieldA_fmtp.h"
#include "sdp/SDPFieldA_rtcp_fb.h"
#include "sdp/SDPFieldA_rtpmap.h"
#include "sdp/SDPFieldA_tcap.h"
#include "sdp/SDPFieldB.h"
#include "sdp/SDPFieldC.h"
#include "sdp/SDPFieldM.h"
#include "sdp/SDPFieldO.h"
#include "sdp/SDPTokens.h"
#include "telephony/capabilities/CapabilityVideo.h"

namespace {

using sdptext::equalsIgnoreCase;

// Indexed by the direction value in setDirection, so this order must follow the SDPDIR constants.
constexpr const char* kDirectionNames[] = {"inactive", "sendonly", "recvonly", "sendrecv"};

// Case-insensitive test against the four direction names; clearMedium uses it to keep direction
// lines when flag 2 is set.
bool isDirectionName(std::string_view name) {
    for (const char* d : kDirectionNames)
        if (equalsIgnoreCase(name, d)) return true;
    return false;
}

// Transport text of a transport-profile bit of a medium.
const char* profileName(int profile) {
    // Only a single profile bit has a name; 8 and 128 both give "UDP". Any other value, including
    // a combination of bits, gives nullptr, and findMedium then matches no medium for it.
    switch (profile) {
    case 1: return "TCP";
    case 2: return "TCP/RTP/AVP";
    case 4: return "TCP/RTP/SAVP";
    case 8:
    case 128: return "UDP";
    case 16: return "RTP/AVP";
    case 32: return "RTP/SAVP";
    case 64: return "UDP/TLS/RTP/SAVP";
    case 256: return "RTP/AVPF";
    case 512: return "RTP/SAVPF";
    case 1024: return "UDP/TLS/RTP/SAVPF";
    default: return nullptr;
    }
}

// Gives null for a null field or a field that is not an a= line, so callers can scan a mixed
// section without checking the type themselves.
SDPFieldA* asAttribute(SDPField* f) {
    return f != nullptr && f->getType() == SDPFIELD_A ? static_cast<SDPFieldA*>(f) : nullptr;
}

bool attributeNamed(SDPField* f, std::string_view name) {
    SDPFieldA* a = asAttribute(f);
    return a != nullptr && equalsIgnoreCase(a->getName().view(), name);
}

// A plain attribute of that name: an RFC 5939 attribute capability
// ("a=acap:1 recvonly") is only offered, not in force.
bool plainAttributeNamed(SDPField* f, std::string_view name) {
    return attributeNamed(f, name) && static_cast<SDPFieldA*>(f)->getAcapIndex() == 0;
}

// The logger is fetched once and shared by every instance.
UniLogger* sdpLog() {
    static UniLogger* log = UniLogger::getLogger("libbrantelsdp.SDPDescSession");
    return log;
}

// Descriptions come from strangers, who can send a faulty one with every
// message: the faults of the first few per minute are logged, the rest
// counted and told once the minute is over.
class ParseFaultLimit {
public:
    // At most five faulty descriptions are logged in each window of sixty seconds.
    static constexpr int kPerWindow = 5;
    static constexpr std::chrono::seconds kWindow{60};

    void reset() {
        std::lock_guard<std::mutex> g(m_lock);
        m_start = std::chrono::steady_clock::now();
        m_logged = 0;
        m_suppressed = 0;
    }

    // A window starts at the first call made sixty seconds or more after the last window began.
    // That call first reports how many were held back. Example: eight faults in one minute log
    // five and suppress three; the first fault after the minute logs "3 more" and is then logged
    // itself.
    bool allow() {
        std::lock_guard<std::mutex> g(m_lock);
        const auto now = std::chrono::steady_clock::now();
        if (now - m_start >= kWindow) {
            if (m_suppressed > 0)
                sdpLog()->warn("SDPDescSession::parse(): %d more invalid SDP descriptions were not logged.",
                               m_suppressed);
            m_start = now;
            m_logged = 0;
            m_suppressed = 0;
        }
        if (m_logged < kPerWindow) {
            ++m_logged;
            return true;
        }
        ++m_suppressed;
        return false;
    }

private:
    // One limiter serves every instance through parseFaultLimit, and parse may run on several
    // threads, so each access to the counters takes this lock.
    std::mutex m_lock;
    std::chrono::steady_clock::time_point m_start{};
    int m_logged = 0;
    int m_suppressed = 0;
};

// The same text, runs of blanks and tabs aside.
bool sameWords(std::string_view a, std::string_view b) {
    // Skips blanks and tabs, then returns the next word and leaves at just past it; at the end of
    // the text it returns an empty word.
    auto next = [](std::string_view t, size_t& at) {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
        const size_t start = at;
        while (at < t.size() && t[at] != ' ' && t[at] != '\t') ++at;
        return t.substr(start, at - start);
    };
    size_t i = 0, j = 0;
    // Stops at the first differing word. An extra word on one side meets an empty word on the
    // other and fails. Example: "IN  IP4 x" equals "IN\tIP4 x", but "a b" does not equal "ab".
    for (;;) {
        const std::string_view x = next(a, i), y = next(b, j);
        if (x != y) return false;
        if (x.empty()) return true;
    }
}

// Function-local static, so the limiter is built on first use and shared process-wide.
ParseFaultLimit& parseFaultLimit() {
    static ParseFaultLimit limit;
    return limit;
}

// Adds a reference before handing a list member out, so the caller owns one reference and must
// release it; null passes through untouched.
template <class T>
T* retained(T* p) {
    if (p) p->addRef();
    return p;
}

// Trims the content value and lets CapabilityVideo::parseRoles turn it into a role bitmask.
int roleMask(const UniStr& value) {
    return CapabilityVideo::parseRoles(value.trim().c_str());
}

}  // namespace

SDPDescSession::SDPDescSession() { initialize(); }

SDPDescSession::SDPDescSession(const UniStrAbstract& text) {
    initialize();
    parse(text);
}

SDPDescSession::SDPDescSession(const char* text) : SDPDescSession(UniStr(text)) {}

SDPDescSession::~SDPDescSession() { clear(); }

// Room for 32 lines up front; capability numbers start at 1.
void SDPDescSession::initialize() {
    m_fields.reserve(32);
    m_nextCapabilityNumber = 1;
}

int SDPDescSession::getNextCapabilityNumber() const { return m_nextCapabilityNumber; }

// Returns the current number and advances it, so each caller gets a distinct number;
// getNextCapabilityNumber only peeks.
int SDPDescSession::takeNextCapabilityNumber() { return m_nextCapabilityNumber++; }

// Deep copy: each field is cloned and stored without addRef, so each clone's reference becomes the
// copy's list reference, as clear() expects. The capability counter is carried over so new numbers
// do not clash with copied ones.
SDPDescSession* SDPDescSession::clone() const {
    auto* copy = new SDPDescSession();
    copy->m_fields.reserve(m_fields.size());
    for (SDPField* f : m_fields) copy->m_fields.push_back(f->clone());
    copy->m_nextCapabilityNumber = m_nextCapabilityNumber;
    return copy;
}

// Adds v=, s= and t= "0 0" at session level, each only when missing. addField takes its own
// reference, so each UniRef can drop its reference on leaving scope.
void SDPDescSession::addDefaultFields() {
    if (!hasFieldInMedium(SDPFIELD_V, 0)) {
        UniRef<SDPField> v(new SDPFieldV(0));
        addField(v.get());
    }
    if (!hasFieldInMedium(SDPFIELD_S, 0)) {
        UniRef<SDPField> s(new SDPFieldS(0));
        addField(s.get());
    }
    if (!hasFieldInMedium(SDPFIELD_T, 0)) {
        UniRef<SDPField> t(new SDPFieldT(0));
        t->setValue("0 0");
        addField(t.get());
    }
}

// Fails for null, a negative media index, an m= line for a section that already exists, or a
// non-m= line for a section above 0 that has no fields yet. The new field is placed after every
// field of its section whose type is not greater, which keeps sections contiguous and sorted.
// Example: a session-level c= added after section 1 exists misses the fast path and is inserted
// among the session lines, before section 1.
bool SDPDescSession::addField(SDPField* field) {
    if (field == nullptr) return false;
    const int medium = field->getMediaIndex();
    const int type = field->getType();
    if (medium < 0) return false;

    // Lines usually arrive in order: the new line then belongs at the end.
    // Sections are contiguous and sorted, so this is where the rule below
    // would put it too.
    if (type != SDPFIELD_M && !m_fields.empty() && m_fields.back()->getMediaIndex() == medium &&
        m_fields.back()->getType() <= type) {
        // The list holds its own reference; removeFieldAt and clear give it back.
        field->addRef();
        m_fields.push_back(field);
        return true;
    }

    size_t pos = 0;
    if (medium > 0) {
        const int start = sectionStart(medium);
        // A new section's m= line goes at the end, so sections appear in the order their m= lines
        // were added.
        if (type == SDPFIELD_M) {
            if (start >= 0) return false;
            field->addRef();
            m_fields.push_back(field);
            return true;
        }
        if (start < 0) return false;
        pos = static_cast<size_t>(start);
    }
    // Walks past same-section fields of lower or equal type, so a field of an existing type lands
    // after the last one of that type.
    while (pos < m_fields.size() && m_fields[pos]->getMediaIndex() == medium && m_fields[pos]->getType() <= type)
        ++pos;
    field->addRef();
    m_fields.insert(m_fields.begin() + static_cast<std::ptrdiff_t>(pos), field);
    return true;
}

bool SDPDescSession::hasFieldOfType(int type, int start) const { return countFieldsOfType(type, start) > 0; }

bool SDPDescSession::hasFieldInMedium(int type, int medium) const { return countFieldsInMedium(type, medium) > 0; }

// start is a list index, not a media index; every section from there on is counted.
int SDPDescSession::countFieldsOfType(int type, int start) const {
    int n = 0;
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < m_fields.size(); ++i)
        if (m_fields[i]->getType() == type) ++n;
    return n;
}

// Counts only within the contiguous block of that media index; a missing section gives 0.
int SDPDescSession::countFieldsInMedium(int type, int medium) const {
    int n = 0;
    const int start = sectionStart(medium);
    if (start < 0) return 0;
    for (int i = start; i < sectionEnd(medium, start); ++i)
        if (m_fields[static_cast<size_t>(i)]->getType() == type) ++n;
    return n;
}

// start is a list index. The scan stops at the first field of a higher media index, which relies
// on sections appearing in ascending index order.
SDPField* SDPDescSession::getField(int type, int medium, int start) const {
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < m_fields.size(); ++i) {
        SDPField* f = m_fields[i];
        if (f->getMediaIndex() > medium) break;
        if (f->getMediaIndex() == medium && f->getType() == type) return retained(f);
    }
    return nullptr;
}

SDPField* SDPDescSession::getFieldAt(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_fields.size()) return nullptr;
    return retained(m_fields[static_cast<size_t>(index)]);
}

int SDPDescSession::getFieldCount() const { return static_cast<int>(m_fields.size()); }

// List index of the first field with that media index, or -1 when the section is absent.
int SDPDescSession::sectionStart(int medium) const { return indexOfMedium(medium, 0); }

// First list index at or after from whose media index differs; it relies on each section being
// contiguous.
int SDPDescSession::sectionEnd(int medium, int from) const {
    size_t i = from < 0 ? 0 : static_cast<size_t>(from);
    while (i < m_fields.size() && m_fields[i]->getMediaIndex() == medium) ++i;
    return static_cast<int>(i);
}

// Returns a borrowed pointer with no added reference. It is null when the section is absent or
// does not begin with an m= line.
SDPField* SDPDescSession::mLineOf(int medium) const {
    const int start = sectionStart(medium);
    if (start < 0) return nullptr;
    SDPField* f = m_fields[static_cast<size_t>(start)];
    return f->getType() == SDPFIELD_M ? f : nullptr;
}

bool SDPDescSession::hasAttribute(int medium, const char* name) const { return hasAttribute(medium, UniStr(name)); }

bool SDPDescSession::hasAttribute(int medium, const UniStrAbstract& name) const {
    UniRef<SDPFieldA> a(getAttribute(medium, name));
    return a.get() != nullptr;
}

bool SDPDescSession::removeAttribute(int medium, const char* name) { return removeAttribute(medium, UniStr(name)); }

// Removes only the first plain attribute of that name; attribute capabilities are left alone.
// setDirection loops on it to remove repeats.
bool SDPDescSession::removeAttribute(int medium, const UniStrAbstract& name) {
    const int start = sectionStart(medium);
    if (start < 0) return false;
    for (int i = start; i < sectionEnd(medium, start); ++i)
        if (plainAttributeNamed(m_fields[static_cast<size_t>(i)], name.view())) return removeFieldAt(i);
    return false;
}

SDPFieldA* SDPDescSession::getAttribute(int medium, const UniStrAbstract& name) const {
    const int start = sectionStart(medium);
    if (start < 0) return nullptr;
    for (int i = start; i < sectionEnd(medium, start); ++i) {
        SDPField* f = m_fields[static_cast<size_t>(i)];
        if (plainAttributeNamed(f, name.view())) return retained(static_cast<SDPFieldA*>(f));
    }
    return nullptr;
}

SDPFieldA* SDPDescSession::getAttribute(int medium, const char* name) const { return getAttribute(medium, UniStr(name)); }

bool SDPDescSession::mediumHasFormat(int medium, const char* format) const {
    return mediumHasFormat(medium, UniStr(format));
}

bool SDPDescSession::mediumHasFormat(int medium, const UniStrAbstract& format) const {
    auto* m = static_cast<SDPFieldM*>(mLineOf(medium));
    return m != nullptr && m->hasFormat(format);
}

// Matches the rtpmap payload-type text case-insensitively, within the one section only.
SDPFieldA_rtpmap* SDPDescSession::getRtpmap(int medium, const UniStrAbstract& format) const {
    const int start = sectionStart(medium);
    if (start < 0) return nullptr;
    for (int i = start; i < sectionEnd(medium, start); ++i) {
        auto* r = dynamic_cast<SDPFieldA_rtpmap*>(m_fields[static_cast<size_t>(i)]);
        if (r && equalsIgnoreCase(r->getPayloadType().view(), format.view())) return retained(r);
    }
    return nullptr;
}

SDPFieldA_rtpmap* SDPDescSession::getRtpmapByEncoding(int medium, const UniStrAbstract& name) const {
    const int start = sectionStart(medium);
    if (start < 0) return nullptr;
    for (int i = start; i < sectionEnd(medium, start); ++i) {
        auto* r = dynamic_cast<SDPFieldA_rtpmap*>(m_fields[static_cast<size_t>(i)]);
        if (r && equalsIgnoreCase(r->getEncodingName().view(), name.view())) return retained(r);
    }
    return nullptr;
}

SDPFieldA_fmtp* SDPDescSession::getFmtp(int medium, const UniStrAbstract& format) const {
    const int start = sectionStart(medium);
    if (start < 0) return nullptr;
    for (int i = start; i < sectionEnd(medium, start); ++i) {
        auto* f = dynamic_cast<SDPFieldA_fmtp*>(m_fields[static_cast<size_t>(i)]);
        if (f && equalsIgnoreCase(f->getFormat().view(), format.view())) return retained(f);
    }
    return nullptr;
}

// Only plain attributes count, checked in the order inactive, recvonly, sendonly. With none of
// them, or with no such section, the result is sendrecv; only a negative medium gives -1.
int SDPDescSession::getDirection(int medium) const {
    if (medium < 0) return -1;
    if (hasAttribute(medium, "inactive")) return SDPDIR_INACTIVE;
    if (hasAttribute(medium, "recvonly")) return SDPDIR_RECVONLY;
    if (hasAttribute(medium, "sendonly")) return SDPDIR_SENDONLY;
    return SDPDIR_SENDRECV;
}

// Every direction line is removed first, then one is added only for a value in range. A value out
// of range leaves none, which getDirection reads as sendrecv.
void SDPDescSession::setDirection(int medium, int direction) {
    for (const char* d : kDirectionNames)
        while (removeAttribute(medium, d)) {
        }
    if (direction < SDPDIR_INACTIVE || direction > SDPDIR_RECVONLY) return;
    UniRef<SDPFieldA> a(new SDPFieldA(medium));
    a->setName(kDirectionNames[direction]);
    addField(a.get());
}

// ORs a bit into the mask for each rtcp-fb line whose format is "*" or equals the given one, and
// for rtcp-rsize. Example: "nack" gives NACK and "nack pli" gives PLI. "ccm fir tmmbr" is neither
// "fir" nor begins with "tmmbr", so its words are scanned and both FIR and TMMBR are set.
int SDPDescSession::getRtcpFeedback(int medium, const UniStrAbstract& format) const {
    const int start = sectionStart(medium);
    if (start < 0) return 0;
    int mask = 0;
    for (int i = start; i < sectionEnd(medium, start); ++i) {
        SDPFieldA* a = asAttribute(m_fields[static_cast<size_t>(i)]);
        if (a == nullptr) continue;
        if (a->getKind() == SDPATTR_RTCP_RSIZE) {
            mask |= SDPFB_RSIZE;
            continue;
        }
        auto* fb = dynamic_cast<SDPFieldA_rtcp_fb*>(a);
        if (fb == nullptr) continue;
        const UniStr fmt = fb->getFormat();
        if (!(fmt == "*") && !equalsIgnoreCase(fmt.view(), format.view())) continue;
        const UniStr type = fb->getFeedbackType();
        const UniStr params = fb->getParams();
        if (type.equalsIgnoreCase("nack")) {
            if (params.isEmpty()) mask |= SDPFB_NACK;
            else if (params.equalsIgnoreCase("pli")) mask |= SDPFB_PLI;
        } else if (type.equalsIgnoreCase("ccm")) {
            if (params.equalsIgnoreCase("fir")) {
                mask |= SDPFB_FIR;
            } else if (sdptext::startsWithIgnoreCase(params.view(), "tmmbr")) {
                mask |= SDPFB_TMMBR;
            } else {
                sdptext::forEachToken(params.view(), " ", [&](std::string_view w) {
                    if (equalsIgnoreCase(w, "fir")) mask |= SDPFB_FIR;
                    if (equalsIgnoreCase(w, "tmmbr")) mask |= SDPFB_TMMBR;
                    return true;
                });
            }
        } else if (type.equalsIgnoreCase("vava")) {
            if (params.isEmpty()) mask |= SDPFB_VAVA;
        } else if (type.equalsIgnoreCase("x-message")) {
            mask |= SDPFB_XMESSAGE;
        }
    }
    return mask;
}

// Swaps sendonly and recvonly on media-level lines only, and leaves inactive as it is. sendrecv is
// removed because no direction line already reads as sendrecv. After a removal the index is not
// advanced, since the next field has moved into this slot.
void SDPDescSession::reverseDirections() {
    for (size_t i = 0; i < m_fields.size();) {
        SDPFieldA* a = asAttribute(m_fields[i]);
        if (a != nullptr && a->getMediaIndex() > 0) {
            const UniStr name = a->getName();
            if (name.equalsIgnoreCase("sendonly")) {
                a->setName("recvonly");
            } else if (name.equalsIgnoreCase("recvonly")) {
                a->setName("sendonly");
            } else if (name.equalsIgnoreCase("sendrecv")) {
                removeFieldAt(static_cast<int>(i));
                continue;
            }
        }
        ++i;
    }
}

bool SDPDescSession::isRecvOnly(int medium) const { return getDirection(medium) == SDPDIR_RECVONLY; }
bool SDPDescSession::isSendOnly(int medium) const { return getDirection(medium) == SDPDIR_SENDONLY; }
bool SDPDescSession::isSendRecv(int medium) const { return getDirection(medium) == SDPDIR_SENDRECV; }
bool SDPDescSession::isInactive(int medium) const { return getDirection(medium) == SDPDIR_INACTIVE; }
bool SDPDescSession::isActive(int medium) const { return getDirection(medium) != SDPDIR_INACTIVE; }

bool SDPDescSession::hasMedium(int medium) const { return indexOfMedium(medium, 0) >= 0; }

// A null name counts every m= line.
int SDPDescSession::countMedia(const char* name) const {
    int n = 0;
    for (SDPField* f : m_fields) {
        if (f->getType() != SDPFIELD_M) continue;
        if (name == nullptr || static_cast<SDPFieldM*>(f)->getMedia().equalsIgnoreCase(name)) ++n;
    }
    return n;
}

// Removes every field carrying that media index; other sections keep their indices, so no
// renumbering happens.
bool SDPDescSession::removeMedium(int medium) {
    bool removed = false;
    for (size_t i = 0; i < m_fields.size();) {
        if (m_fields[i]->getMediaIndex() == medium) {
            removeFieldAt(static_cast<int>(i));
            removed = true;
        } else {
            ++i;
        }
    }
    return removed;
}

// Stops at the first index with no fields, so sections numbered beyond a gap are left in place.
void SDPDescSession::removeAllMedia() {
    for (int medium = 1; removeMedium(medium); ++medium) {
    }
}

// Walks backwards so each removal shifts only fields already visited. The m= line stays with port
// 0. Flag 1 keeps all its formats, otherwise only the first is kept. Flag 2 keeps direction lines;
// every other line of the section is removed.
void SDPDescSession::clearMedium(int medium, int flags) {
    const int start = sectionStart(medium);
    if (start < 0) return;
    for (int i = sectionEnd(medium, start) - 1; i >= start; --i) {
        SDPField* f = m_fields[static_cast<size_t>(i)];
        if (f->getType() == SDPFIELD_M) {
            auto* m = static_cast<SDPFieldM*>(f);
            m->setPort(0, 1);
            // An m= line needs a format even when refused (RFC 4566).
            if ((flags & 1) == 0) m->setFormats(m->getFirstFormat());
            continue;
        }
        SDPFieldA* a = asAttribute(f);
        if ((flags & 2) != 0 && a != nullptr && isDirectionName(a->getName().view())) continue;
        removeFieldAt(i);
    }
}

// After clearing, i is set back to the section's m= line. The loop's ++i then steps to the next
// field, skipping the fields that were removed.
void SDPDescSession::clearMediaByName(const char* name, int flags) {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        SDPField* f = m_fields[i];
        if (f->getType() != SDPFIELD_M) continue;
        if (name != nullptr && !static_cast<SDPFieldM*>(f)->getMedia().equalsIgnoreCase(name)) continue;
        const int medium = f->getMediaIndex();
        clearMedium(medium, flags);
        i = static_cast<size_t>(indexOfMedium(medium, 0));
    }
}

// Only the port goes to 0; the section's other lines are kept, unlike clearMedium.
bool SDPDescSession::disableMedium(int medium) {
    auto* m = static_cast<SDPFieldM*>(mLineOf(medium));
    if (m == nullptr) return false;
    m->setPort(0, 1);
    return true;
}

void SDPDescSession::disableMediaByName(const char* name) {
    for (SDPField* f : m_fields) {
        if (f->getType() != SDPFIELD_M) continue;
        auto* m = static_cast<SDPFieldM*>(f);
        if (name == nullptr || m->getMedia().equalsIgnoreCase(name)) m->setPort(0, 1);
    }
}

// Erases before releasing, so the list never holds a field whose reference it has already given
// back.
bool SDPDescSession::removeFieldAt(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_fields.size()) return false;
    SDPField* f = m_fields[static_cast<size_t>(index)];
    m_fields.erase(m_fields.begin() + index);
    f->release();
    return true;
}

// Removes only the first field of that type in the section.
bool SDPDescSession::removeField(int type, int medium) {
    const int start = sectionStart(medium);
    if (start < 0) return false;
    for (int i = start; i < sectionEnd(medium, start); ++i)
        if (m_fields[static_cast<size_t>(i)]->getType() == type) return removeFieldAt(i);
    return false;
}

void SDPDescSession::clear() {
    for (SDPField* f : m_fields) f->release();
    m_fields.clear();
}

bool SDPDescSession::parse(const char* text) { return parse(UniStr(text)); }

void SDPDescSession::resetParseFaultLimit() { parseFaultLimit().reset(); }

// Adds to whatever fields are already present; it does not clear them. Lines split on CR or LF, so
// CRLF leaves an empty line that is skipped. A line not of the form "X=" is a fault, but an
// unknown letter is dropped without one. Returns false when any line was dropped or refused.
bool SDPDescSession::parse(const UniStrAbstract& text) {
    std::vector<std::string_view> skipped;
    bool ok = true;
    int medium = 0;
    // Lines after an m= line that could not be read belong to no section.
    bool orphan = false;
    std::string_view all = text.view();
    size_t i = 0;
    while (i < all.size()) {
        size_t end = all.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(i, end - i);
        i = end + 1;
        if (line.empty()) continue;
        if (line.size() < 2 || line[1] != '=') {
            skipped.push_back(line);
            ok = false;
            continue;
        }
        const int type = SDPField::getTypeForLetter(line[0]);
        if (type == SDPFIELD_NONE) continue;
        // kMaxLines counts fields already present too. Reaching it ends the parse, while an
        // over-long line is only dropped. Neither kind of line is added to the skipped list that
        // gets logged.
        if (m_fields.size() >= static_cast<size_t>(kMaxLines) || line.size() > static_cast<size_t>(kMaxLineLength)) {
            ok = false;
            if (m_fields.size() >= static_cast<size_t>(kMaxLines)) break;
            continue;
        }
        // Control characters never reach a line we write (a tab aside).
        if (std::any_of(line.begin(), line.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < 0x20 && c != '\t') || u == 0x7F;
            })) {
            skipped.push_back(line);
            ok = false;
            // A rejected m= line makes the lines that follow belong to no section, until the next
            // good m= line.
            if (type == SDPFIELD_M) orphan = true;
            continue;
        }
        // The value is everything after "X=", with blanks and tabs trimmed at both ends.
        std::string_view value = line.substr(2);
        size_t first = value.find_first_not_of(" \t");
        value = first == std::string_view::npos ? std::string_view() : value.substr(first);
        size_t last = value.find_last_not_of(" \t");
        value = last == std::string_view::npos ? std::string_view() : value.substr(0, last + 1);
        const UniStr valueText(value);
        // An m= line gets the next media index. medium only advances for an accepted m= line, so
        // for audio, then a rejected line, then video, the two good sections become 1 and 2.
        UniRef<SDPField> field(SDPField::create(type, type == SDPFIELD_M ? medium + 1 : medium, valueText));
        // A line that would print as another line (its value does not fit
        // the line's fields) is not taken: what we pass on or answer is
        // what was read.
        field->setValue(valueText);
        const bool rebuilt =
            type == SDPFIELD_M || type == SDPFIELD_O || type == SDPFIELD_C || type == SDPFIELD_B || type == SDPFIELD_A;
        // Only m=, o=, c=, b= and a= are rebuilt from their parts; their printed form must have
        // the same words as the input, so spacing alone never rejects a line.
        if (rebuilt && !sameWords(value, field->getValueText().view())) {
            skipped.push_back(line);
            ok = false;
            if (type == SDPFIELD_M) orphan = true;
            continue;
        }
        if (type == SDPFIELD_M) {
            ++medium;
            orphan = false;
        } else if (orphan) {
            ok = false;
            continue;
        }
        if (!addField(field.get())) ok = false;
    }
    // The skipped lines and the whole description are logged, redacted, only when something failed
    // and the limiter allows it.
    if (!ok && parseFaultLimit().allow()) {
        for (std::string_view line : skipped)
            sdpLog()->warn("SDPDescSession::parse(): Skipping invalid SDP description line: \"%s\"",
                           UniRedact::redact(line).c_str());
        sdpLog()->info("SESSION:\n%s", UniRedact::redact(all).c_str());
    }
    return ok;
}

// Each field is followed by CRLF, the last one too.
UniStr SDPDescSession::toString() const {
    UniStrBuf out(1024);
    for (SDPField* f : m_fields) {
        out.append(f->toString());
        out.append("\r\n", 2);
    }
    return UniStr(out);
}

int SDPDescSession::noOperation() { return 0; }

// Returns a list index, not a media index; start is also a list index.
int SDPDescSession::indexOfMedium(int medium, int start) const {
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < m_fields.size(); ++i)
        if (m_fields[i]->getMediaIndex() == medium) return static_cast<int>(i);
    return -1;
}

// Returns the media index of the first matching m= line at or after list index start. profile 0
// accepts any transport, and an unnamed profile value accepts none.
int SDPDescSession::findMedium(const UniStrAbstract& name, int profile, int start) const {
    const char* transport = profile != 0 ? profileName(profile) : nullptr;
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < m_fields.size(); ++i) {
        SDPField* f = m_fields[i];
        if (f->getType() != SDPFIELD_M) continue;
        auto* m = static_cast<SDPFieldM*>(f);
        if (!equalsIgnoreCase(m->getMedia().view(), name.view())) continue;
        if (profile != 0 && (transport == nullptr || !m->getProtocol().equalsIgnoreCase(transport))) continue;
        return f->getMediaIndex();
    }
    return -1;
}

int SDPDescSession::findMedium(const char* name, int profile, int start) const {
    return findMedium(UniStr(name), profile, start);
}

// Searches video m= lines first. If none fits and roles has bit 1, it searches control lines again
// from start. Negative roles takes the first video line. roles 0 takes a line whose role is below
// 1, as when there is no content attribute. Otherwise any shared role bit matches. pos moves just
// past each rejected m= line.
int SDPDescSession::findVideoMediumByRole(int roles, int start) const {
    const char* name = "video";
    int pos = start;
    for (;;) {
        const int medium = findMedium(name, 0, pos);
        if (medium < 0) {
            if ((roles & 1) != 0 && UniStr(name) == "video") {
                name = "control";
                pos = start;
                continue;
            }
            return -1;
        }
        if (roles < 0) return medium;
        UniRef<SDPFieldA> content(getAttribute(medium, "content"));
        const int role = content ? roleMask(content->getValue()) : 0;
        if ((roles == 0 && role < 1) || (role >= 0 && (role & roles) != 0)) return medium;
        pos = indexOfMedium(medium, 0) + 1;
    }
}

// The content attribute decides when present; otherwise a control line counts as role 1 and
// anything else as -1.
int SDPDescSession::getContentRole(int medium) const {
    UniRef<SDPFieldA> content(getAttribute(medium, "content"));
    if (content) return roleMask(content->getValue());
    return getMediaName(medium).equalsIgnoreCase("control") ? 1 : -1;
}

// Scans every level from list index start, the session level included, and returns the media index
// of the first rtpmap with that encoding.
int SDPDescSession::findMediumByEncoding(const UniStrAbstract& name, int start) const {
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < m_fields.size(); ++i) {
        auto* r = dynamic_cast<SDPFieldA_rtpmap*>(m_fields[i]);
        if (r && equalsIgnoreCase(r->getEncodingName().view(), name.view())) return r->getMediaIndex();
    }
    return -1;
}

int SDPDescSession::findMediumByEncoding(const char* name, int start) const {
    return findMediumByEncoding(UniStr(name), start);
}

// Unlike findMedium, returns the list index of the m= line.
int SDPDescSession::indexOfMediumByName(const UniStrAbstract& name, int start) const {
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < m_fields.size(); ++i) {
        SDPField* f = m_fields[i];
        if (f->getType() == SDPFIELD_M && equalsIgnoreCase(static_cast<SDPFieldM*>(f)->getMedia().view(), name.view()))
            return static_cast<int>(i);
    }
    return -1;
}

int SDPDescSession::indexOfMediumByName(const char* name, int start) const {
    return indexOfMediumByName(UniStr(name), start);
}

// Falls back in order: the section's c=, the session's c=, the address in o=, then empty. A medium
// of 0 or less, as from a failed findMedium, goes straight to the session level.
UniStr SDPDescSession::getConnectionAddress(int medium) const {
    if (medium > 0) {
        UniRef<SDPField> c(getField(SDPFIELD_C, medium, 0));
        if (c) return static_cast<SDPFieldC*>(c.get())->getAddress();
    }
    UniRef<SDPField> c(getField(SDPFIELD_C, 0, 0));
    if (c) return static_cast<SDPFieldC*>(c.get())->getAddress();
    UniRef<SDPField> o(getField(SDPFIELD_O, 0, 0));
    if (o) return static_cast<SDPFieldO*>(o.get())->getAddress();
    return UniStr();
}

UniStr SDPDescSession::getConnectionAddressByName(const UniStrAbstract& name) const {
    return getConnectionAddress(findMedium(name, 0, 0));
}

UniStr SDPDescSession::getConnectionAddressByName(const char* name) const {
    return getConnectionAddressByName(UniStr(name));
}

// Creates a c= line when the section has none. If addField refuses it, because the section does
// not exist, nothing is set.
void SDPDescSession::setConnectionAddress(int medium, const UniStrAbstract& address) {
    UniRef<SDPField> c(getField(SDPFIELD_C, medium, 0));
    if (!c) {
        c.reset(new SDPFieldC(medium));
        if (!addField(c.get())) return;
    }
    static_cast<SDPFieldC*>(c.get())->setAddress(address);
}

int SDPDescSession::getPort(int medium) const {
    auto* m = static_cast<SDPFieldM*>(mLineOf(medium));
    return m != nullptr ? m->getPort() : -1;
}

int SDPDescSession::getPortByName(const UniStrAbstract& name) const { return getPort(findMedium(name, 0, 0)); }

int SDPDescSession::getPortByName(const char* name) const { return getPortByName(UniStr(name)); }

// -1 without an m= line or when its protocol lacks "RTP". An a=rtcp line wins, using its first
// token as read by SDPField::readNumber. Otherwise the RTP port plus one is used, for example
// 49170 gives 49171, and port 0 gives 0.
int SDPDescSession::getRtcpPort(int medium) const {
    auto* m = static_cast<SDPFieldM*>(mLineOf(medium));
    if (m == nullptr || m->getProtocol().indexOf("RTP") < 0) return -1;
    UniRef<SDPFieldA> rtcp(getAttribute(medium, "rtcp"));
    if (rtcp) {
        const UniStr value = rtcp->getValue();
        return static_cast<int>(SDPField::readNumber(sdptext::token(value.view(), " ", 0), 0, SDPFieldM::kMaxPort, 0));
    }
    const int port = m->getPort();
    return port > 0 ? port + 1 : 0;
}

int SDPDescSession::getRtcpPortByName(const UniStrAbstract& name) const {
    return getRtcpPort(findMedium(name, 0, 0));
}

int SDPDescSession::getRtcpPortByName(const char* name) const { return getRtcpPortByName(UniStr(name)); }

void SDPDescSession::setPort(int medium, int port) {
    auto* m = static_cast<SDPFieldM*>(mLineOf(medium));
    if (m != nullptr) m->setPort(port, 1);
}

UniStr SDPDescSession::getMediaName(int medium) const {
    auto* m = static_cast<SDPFieldM*>(mLineOf(medium));
    return m != nullptr ? m->getMedia() : UniStr();
}

// An empty name is ignored, so an m= line never loses its media name here.
void SDPDescSession::setMediaName(int medium, const UniStrAbstract& name) {
    auto* m = static_cast<SDPFieldM*>(mLineOf(medium));
    if (m != nullptr && !name.isEmpty()) m->setMedia(name);
}

// Looks only at the first session-level b= line, giving -1 when it is not TIAS.
int SDPDescSession::getSessionBandwidthTIAS() const {
    UniRef<SDPField> f(getField(SDPFIELD_B, 0, 0));
    if (!f) return -1;
    auto* b = static_cast<SDPFieldB*>(f.get());
    return b->getBandwidthType().equalsIgnoreCase("TIAS") ? b->getBandwidth() : -1;
}

// AS and CT are in kilobits per second and are scaled by 1000 in 64 bits. Example: 512 gives
// 512000. Anything above INT_MAX bits per second gives -1, as does a negative value.
int SDPDescSession::getSessionBandwidthAS() const {
    UniRef<SDPField> f(getField(SDPFIELD_B, 0, 0));
    if (!f) return -1;
    auto* b = static_cast<SDPFieldB*>(f.get());
    const UniStr type = b->getBandwidthType();
    if (!type.equalsIgnoreCase("AS") && !type.equalsIgnoreCase("CT")) return -1;
    const int64_t bps = static_cast<int64_t>(b->getBandwidth()) * 1000;
    return bps < 0 || bps > INT_MAX ? -1 : static_cast<int>(bps);
}

// Returns the first tcap line whose number range, first to last inclusive, covers the number.
// Lines with a negative first number are skipped.
SDPFieldA_tcap* SDPDescSession::getTcapByNumber(int number) const {
    for (SDPField* f : m_fields) {
        auto* t = dynamic_cast<SDPFieldA_tcap*>(f);
        if (t && t->getFirstNumber() >= 0 && number >= t->getFirstNumber() && number <= t->getLastNumber())
            return retained(t);
    }
    return nullptr;
}

// Removes attribute capabilities and all acap, creq, pcfg and tcap lines at every level. The
// capability counter is not reset.
void SDPDescSession::removeCapabilityNegotiation() {
    for (size_t i = 0; i < m_fields.size();) {
        SDPFieldA* a = asAttribute(m_fields[i]);
        if (a != nullptr) {
            const UniStr nameText = a->getName();
            const std::string_view name = nameText.view();
            if (a->getAcapIndex() > 0 || equalsIgnoreCase(name, "acap") || equalsIgnoreCase(name, "creq") ||
                equalsIgnoreCase(name, "pcfg") || equalsIgnoreCase(name, "tcap")) {
                removeFieldAt(static_cast<int>(i));
                continue;
            }
        }
        ++i;
    }
}

// With capNumber above 0, an attribute with that capability index is sought in the section and
// then at session level. Failing that, or with capNumber 0, the plain attribute is sought the same
// way. The caller releases the result.
SDPFieldA* SDPDescSession::getrMediumOrSessionAttributeByName(int medium, const char* name, int capNumber) const {
    const UniStr wanted(name);
    auto acapOf = [&](int level) -> SDPFieldA* {
        const int start = sectionStart(level);
        if (start < 0) return nullptr;
        for (int i = start; i < sectionEnd(level, start); ++i) {
            SDPField* f = m_fields[static_cast<size_t>(i)];
            if (attributeNamed(f, wanted.view()) && static_cast<SDPFieldA*>(f)->getAcapIndex() == capNumber)
                return retained(static_cast<SDPFieldA*>(f));
        }
        return nullptr;
    };
    if (capNumber > 0) {
        if (SDPFieldA* a = acapOf(medium)) return a;
        if (medium > 0)
            if (SDPFieldA* a = acapOf(0)) return a;
    }
    if (SDPFieldA* a = getAttribute(medium, wanted)) return a;
    return medium > 0 ? getAttribute(0, wanted) : nullptr;
}

// 0 audio, 1 video, 2 control or video with a content role of 1 or more, 3 application, 4 for
// anything else or no such section; getMediaTypeName maps these back, naming both 1 and 2 video.
int SDPDescSession::getMediumKind(int medium) const {
    const UniStr name = getMediaName(medium);
    if (name.isEmpty()) return 4;
    if (name.equalsIgnoreCase("audio")) return 0;
    if (name.equalsIgnoreCase("control")) return 2;
    if (name.equalsIgnoreCase("video")) return getContentRole(medium) >= 1 ? 2 : 1;
    if (name.equalsIgnoreCase("application")) return 3;
    return 4;
}

// start is a list index; the result is the media index of the first m= line of that kind.
int SDPDescSession::findMediumByKind(int kind, int start) const {
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < m_fields.size(); ++i) {
        SDPField* f = m_fields[i];
        if (f->getType() == SDPFIELD_M && getMediumKind(f->getMediaIndex()) == kind) return f->getMediaIndex();
    }
    return -1;
}

const char* SDPDescSession::getMediaTypeName(int mediumType) {
    switch (mediumType) {
    case 0: return "audio";
    case 1:
    case 2: return "video";
    case 3: return "application";
    default: return "unknown";
    }
}

// Walks backwards so removals do not shift fields still to visit; only rtcp-fb and rtcp-rsize
// lines of this section go.
void SDPDescSession::removeRtcpFeedback(int medium) {
    const int start = sectionStart(medium);
    if (start < 0) return;
    for (int i = sectionEnd(medium, start) - 1; i >= start; --i) {
        SDPFieldA* a = asAttribute(m_fields[static_cast<size_t>(i)]);
        if (a && (a->getKind() == SDPATTR_RTCP_FB || a->getKind() == SDPATTR_RTCP_RSIZE)) removeFieldAt(i);
    }
}

// Returns a list index. Passing the previous result plus one as start finds the next crypto line.
// The scan stops at the first field of a higher media index.
int SDPDescSession::findCryptoAttribute(int medium, int start) const {
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start); i < m_fields.size(); ++i) {
        SDPField* f = m_fields[i];
        if (f->getMediaIndex() > medium) break;
        SDPFieldA* a = asAttribute(f);
        if (f->getMediaIndex() == medium && a && a->getKind() == SDPATTR_CRYPTO) return static_cast<int>(i);
    }
    return -1;
}

// For each level, only its last creq line counts. The result is true as soon as one level has no
// creq, or its last creq is exactly "cap-v0" after trimming. It is false only when every level
// asks for something else. An empty list counts as one session level without creq.
bool SDPDescSession::supportsRequiredCapabilities() const {
    // Levels in list order: the session level, then each section.
    size_t i = 0;
    while (i < m_fields.size() || i == 0) {
        const int level = i < m_fields.size() ? m_fields[i]->getMediaIndex() : 0;
        SDPFieldA* lastCreq = nullptr;
        for (; i < m_fields.size() && m_fields[i]->getMediaIndex() == level; ++i)
            if (attributeNamed(m_fields[i], "creq")) lastCreq = static_cast<SDPFieldA*>(m_fields[i]);
        if (lastCreq == nullptr || lastCreq->getValue().trim().equals("cap-v0")) return true;
        if (i >= m_fields.size()) break;
    }
    return false;
}

// Clears both outputs first, so a failure leaves SDPHASH_NONE and empty text. The prefix,
// including its single space, is matched case-insensitively. The value must then be exactly
// bytes*3-1 characters of hex pairs separated by colons; SHA-256 needs 95 characters, with ':' at
// positions 2, 5, 8 and so on. Only whitespace may follow. hex keeps the colons.
bool SDPDescSession::parseFingerprint(const UniStrAbstract& text, int& hash, UniStr& hex) {
    struct HashPrefix {
        std::string_view prefix;
        int hash;
        int bytes;
    };
    static constexpr HashPrefix kHashes[] = {
        {"SHA-1 ", SDPHASH_SHA1, 20},     {"SHA-224 ", SDPHASH_SHA224, 28}, {"SHA-256 ", SDPHASH_SHA256, 32},
        {"SHA-384 ", SDPHASH_SHA384, 48}, {"SHA-512 ", SDPHASH_SHA512, 64},
    };
    hash = SDPHASH_NONE;
    hex = UniStr();
    const std::string_view v = text.view();
    for (const HashPrefix& h : kHashes) {
        if (!sdptext::startsWithIgnoreCase(v, h.prefix)) continue;
        const size_t length = static_cast<size_t>(h.bytes) * 3 - 1;
        const std::string_view pairs = v.substr(h.prefix.size());
        if (pairs.size() < length) return false;
        for (size_t k = 0; k < length; ++k) {
            const char c = pairs[k];
            const bool ok = k % 3 == 2 ? c == ':' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
            if (!ok) return false;
        }
        if (pairs.substr(length).find_first_not_of(sdptext::kWhite) != std::string_view::npos) return false;
        hash = h.hash;
        hex = UniStr(pairs.substr(0, length));
        return true;
    }
    // MD5 and MD2 (and unknown hashes) cannot authenticate a DTLS peer.
    return false;
}
