/*
 * Implements the root capability. Fixed tables give each class bit its names and default clock,
 * and give each media type and direction its JSON and SDP names. The getters fall back from an
 * explicit field (name, payload type, clock rate, SDP media name) to those class defaults, so a
 * set field always wins. toString and toJSON render the fields, and fromJSON reads them back,
 * except the class, which stays the one the object was constructed with. compare, intersect and
 * isUsable check or narrow the shared fields; CapabilityAudioPacketized extends them by running
 * this base step first.
 */
#include "telephony/capabilities/Capability.h"

#include <cstring>
#include <string>

#include "base/json/JSON.h"
#include "rtp/RtpSession.h"
#include "rtp/SrtpProcessor.h"
#include "telephony/capabilities/CapabilityAudioAMR.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG722.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/capabilities/CapabilityAudioG7231.h"
#include "telephony/capabilities/CapabilityAudioG728.h"
#include "telephony/capabilities/CapabilityAudioG729.h"
#include "telephony/capabilities/CapabilityAudioOpus.h"
#include "telephony/capabilities/CapabilityControl.h"
#include "telephony/capabilities/CapabilityData.h"
#include "telephony/capabilities/CapabilityMultiplexH223.h"
#include "telephony/capabilities/CapabilityMultiplexH2250.h"
#include "telephony/capabilities/CapabilityRules.h"
#include "telephony/capabilities/CapabilityUserInput.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/capabilities/CapabilityVideoRtVideo.h"
#include "telephony/capabilities/CapabilityVideoVP8.h"

namespace {

// One row per class bit: the short name for toString, the name for the JSON "class" key, the long
// name used by getName, the SDP encoding name and the default clock rate in Hz, with -1 where the
// class has none.
struct ClassInfo {
    int32_t bit;
    const char* shortName;
    const char* jsonName;
    const char* longName;
    const char* sdpName;
    int clockRate;
};

// The names and clocks of every class bit; the JSON class and long name of
// H.223 end in a blank, as the API has always shown them.
constexpr ClassInfo kClasses[] = {
    {CAPCLASS_G7231, "G723", "G7231", "g7231", "G723", 8000},
    {CAPCLASS_G711A, "G711A", "G711A", "g711Alaw64k", "PCMA", 8000},
    {CAPCLASS_G711U, "G711U", "G711U", "g711Ulaw64k", "PCMU", 8000},
    {CAPCLASS_GSMFR, "GSM", "GSMFR", "gsmFullRate", "GSM", 8000},
    {CAPCLASS_G728, "G728", "G728", "g728", "G728", 8000},
    {CAPCLASS_G729, "G729", "G729", "g729", "G729", 8000},
    {CAPCLASS_OPUS, "OPUS", "OPUS", "opus", "opus", 48000},
    {CAPCLASS_AMR, "AMR", "AMR", "amr", "AMR", 8000},
    {CAPCLASS_G722, "G722", "G722-64k", "g722-64k", "G722", 8000},
    {CAPCLASS_G7221, "G7221", "G7221", "g7221", "G7221", 16000},
    {CAPCLASS_G7221C, "G7221C", "G7221C", "g7221c", "G7221", 32000},
    {CAPCLASS_H261, "H261", "H261", "h261VideoCapability", "H261", 90000},
    {CAPCLASS_H263, "H263", "H263", "h263VideoCapability", "H263", 90000},
    {CAPCLASS_H264, "H264", "H264", "h264VideoCapability", "H264", 90000},
    {CAPCLASS_RTVIDEO, "RTVIDEO", "RTVIDEO", "rtvideoVideoCapability", "x-rtvc1", 90000},
    {CAPCLASS_VP8, "VP8", "VP8", "vp8VideoCapability", "VP8", 90000},
    {CAPCLASS_ULPFEC, "?", "UNKNOWN", "ulpfec", "ulpfec", -1},
    {CAPCLASS_H224, "H224", "H224", "h224", "H224", 8000},
    {CAPCLASS_UI_BASICSTRING, "UI_BASICSTRING", "UI_BASICSTRING", "basicString", "", -1},
    {CAPCLASS_UI_GENERALSTRING, "UI_GENERALSTRING", "UI_GENERALSTRING", "generalString", "", -1},
    {CAPCLASS_UI_HOOKFLASH, "UI_HOOKFLASH", "UI_HOOKFLASH", "hookflash", "", -1},
    {CAPCLASS_UI_IA5STRING, "UI_IA5STRING", "UI_IA5STRING", "iA5String", "", -1},
    {CAPCLASS_UI_DTMF, "UI_DTMF", "UI_DTMF", "dtmf", "", -1},
    {CAPCLASS_UI_RFC2833, "UI_RFC2833", "UI_RFC2833", "RFC2833", "telephone-event", 8000},
    {CAPCLASS_CTRL_H239, "CTRL_H239", "CTRL_H239", "h239ControlCapability", "", -1},
    {CAPCLASS_MPX_H223, "?", "MPX_H223 ", "h223Capability ", "", -1},
    {CAPCLASS_MPX_H2250, "?", "MPX_H2250", "h2250Capability", "", -1},
};

// classInfo returns this for 0, for an unlisted bit and for a mask of several bits, since rows are
// matched by equality rather than by a bit test.
constexpr ClassInfo kUnknownClass = {CAPCLASS_NONE, "?", "UNKNOWN", "", "", -1};

// Linear search over kClasses; the first row whose bit equals capClass exactly is returned.
const ClassInfo& classInfo(int32_t bit) {
    for (const ClassInfo& c : kClasses)
        if (c.bit == bit) return c;
    return kUnknownClass;
}

// The JSON and SDP names of one media type value; values not listed in kMediaTypes, CAPMEDIA_NONE
// included, fall through to each look-up function's default.
struct MediaTypeInfo {
    uint32_t type;
    const char* jsonName;
    const char* sdpName;
};

// GENERIC and CONTROL have no SDP media name, so getSdpMediaTypeName gives the empty text for
// them.
constexpr MediaTypeInfo kMediaTypes[] = {
    {CAPMEDIA_GENERIC, "GENERIC", ""},        {CAPMEDIA_AUDIO, "AUDIO", "audio"},
    {CAPMEDIA_VIDEO, "VIDEO", "video"},       {CAPMEDIA_DATA, "DATA", "application"},
    {CAPMEDIA_NONSTANDARD, "NONSTANDARD", "nonstandard"}, {CAPMEDIA_USERINPUT, "USERINPUT", "userinput"},
    {CAPMEDIA_CONTROL, "CONTROL", ""},
};

// Indexed directly by the direction value 0 to 4, so any index must first be checked against
// CAPDIR_INACTIVE.
constexpr const char* kDirectionNames[] = {"UNKNOWN", "RECEIVE", "TRANSMIT", "RECEIVE_AND_TRANSMIT", "INACTIVE"};

}  // namespace

// ---- Capability ----------------------------------------------------------------

Capability::Capability(int32_t capClass) : m_class(capClass) {}

Capability::~Capability() = default;

// The plain capability made here keeps this one's class, and cloneInto fills it from this object.
Capability* Capability::clone() const { return cloneInto(*this, new Capability(m_class)); }

bool Capability::setDirection(uint32_t direction) {
    m_direction = direction;
    return true;
}

const char* Capability::getDirectionName() const { return getShortDirectionName(m_direction); }

void Capability::setMediaTypeName(const char* text) { m_mediaTypeName = text; }

// The explicit SDP media name if one is set, else the media type's name; for example, a DATA
// capability gives "application" and a CONTROL one the empty text.
UniStr Capability::getMediaTypeName() const {
    if (!m_mediaTypeName.isEmpty()) return m_mediaTypeName;
    return UniStr(getSdpMediaTypeName(getMediaType()));
}

void Capability::setName(const char* text) { m_name = text; }

// Without an explicit name, the class's long name is used, e.g. "g711Alaw64k" for G711A.
UniStr Capability::getName() const {
    if (!m_name.isEmpty()) return m_name;
    return UniStr(getLongName(getClass()));
}

// An explicit name overrides the SDP name too, so after setName both getName and getEncodingName
// return it; otherwise G711A gives "PCMA" here.
UniStr Capability::getEncodingName() const {
    if (!m_name.isEmpty()) return m_name;
    return getSdpEncodingName();
}

// Taken from the class table only, so a set name never changes it; classes without a short name
// give "?".
UniStr Capability::getShortName() const { return UniStr(getClassName(getClass())); }

// 0 is a valid set payload type, so only negative values fall back to the format's fixed type,
// which is -1 in this base class.
int Capability::getPayloadType() const { return m_payloadType >= 0 ? m_payloadType : getFixedPayloadType(); }

int Capability::getDefaultClockRate() const { return getDefaultClockRateOfClass(getClass()); }

// Only -1 means unset, and any other value, even another negative one, is returned as set. A
// G7221C capability without a set rate gets 32000 from the table.
int Capability::getClockRate() const { return m_clockRate != -1 ? m_clockRate : getDefaultClockRate(); }

// The base class keeps no annexes: the letters are dropped and getAnnexes stays empty, which
// leaves the "/" part out of toString.
void Capability::setAnnexes(const char* letters, bool on) {
    (void)letters;
    (void)on;
}

UniStr Capability::getAnnexes() const { return UniStr(); }

void Capability::setControlURL(const char* url) { m_controlURL = url; }

UniStr Capability::getSdpEncodingName() const { return UniStr(getSdpNameOfClass(getClass())); }

// -1 means this class estimates no kind of overhead.
int Capability::getOverheadBitrate(int kind, int bitrate) const {
    (void)kind;
    (void)bitrate;
    return -1;
}

UniStr Capability::getParametersString() const { return UniStr(); }

// The H.239 prefix appears only for a VIDEO capability that is a CapabilityVideo with a role mask
// other than -1. L and P are added for the live and presentation bits, so a mask of 0 still gives
// "H239-".
UniStr Capability::toString(int verbose) const {
    std::string s;
    if (getMediaType() == CAPMEDIA_VIDEO) {
        if (const auto* video = dynamic_cast<const CapabilityVideo*>(this)) {
            int roles = video->getH239Roles();
            if (roles != -1) {
                s += "H239";
                if (roles & CapabilityVideo::ROLE_LIVE) s += 'L';
                if (roles & CapabilityVideo::ROLE_PRESENTATION) s += 'P';
                s += '-';
            }
        }
    }
    UniStr shortName = getShortName();
    s += shortName.isEmpty() ? "?" : shortName.c_str();
    UniStr annexes = getAnnexes();
    if (!annexes.isEmpty()) {
        s += '/';
        s += annexes.c_str();
    }
    // The bitrate is printed raw in units of 100 bit/s with "H" after it, so 640 reads
    // "G711A@640H" and an unknown bitrate reads "@-1H".
    s += '@';
    s += std::to_string(getMaxBitrate());
    s += 'H';
    if (verbose & 1) {
        s += ' ';
        // INACTIVE and unknown directions have no short name, so neither a name nor an extra blank
        // is added for them.
        const char* dir = getDirectionName();
        if (*dir) {
            s += dir;
            s += ' ';
        }
        s += "PT=";
        int pt = getPayloadType();
        // A payload type still negative after the fixed-type fallback is shown as "dyn".
        s += pt < 0 ? std::string("dyn") : std::to_string(pt);
        int rate = getClockRate();
        if (rate >= 0) {
            s += ' ';
            // Whole kilohertz are shortened, so 8000 gives "8KHz" while 22050 gives "22050Hz"; a
            // negative rate is left out entirely.
            if (rate % 1000 != 0) s += std::to_string(rate) + "Hz";
            else s += std::to_string(rate / 1000) + "KHz";
        }
        // Guards the kDirectionNames index; direction values above 4 print no dir[] part.
        if (m_direction <= CAPDIR_INACTIVE) {
            s += " dir[";
            s += kDirectionNames[m_direction];
            s += ']';
        }
        if (m_rtcpFlags != 0) {
            s += " RTCP=";
            s += RtpSession::getFeedbackNames(m_rtcpFlags).c_str();
        }
        s += " crypt=";
        s += SrtpProcessor::getCryptoSuitesText(m_cryptoSuites).c_str();
        // Subclasses append their own parameters through getParametersString, which adds nothing
        // in this base class.
        s += getParametersString().c_str();
    }
    return UniStr(s);
}

// "name" is the raw field, empty when unset, while "sdpMediatype", "payloadType" and "clockRate"
// are the derived values after their fallbacks.
void Capability::toJSON(JSON_object& out) const {
    out.set("name", m_name);
    out.set("class", getJSONClassName(getClass()));
    out.set("type", getJSONMediaTypeName(getMediaType()));
    out.set("dir", getJSONDirectionName(getDirection()));
    out.set("rtcpFlags", static_cast<unsigned int>(getRtcpFlags()));
    out.set("sdpMediatype", getMediaTypeName());
    out.set("payloadType", getPayloadType());
    out.set("clockRate", getClockRate());
    out.set("defaultClockRate", getDefaultClockRate());
    out.set("programID", m_programId);
    out.set("controlURL", getControlURL());
    capjson::writeBitsPerSecond(out, "minBandwidthBps", getMinBitrate());
    capjson::writeBitsPerSecond(out, "maxBandwidthBps", getMaxBitrate());
}

// The "class" key is never read, so the class stays the one the object was constructed with.
void Capability::fromJSON(const JSON_object& in) {
    m_name = in.getStringForKey("name");
    // An unknown or missing name gives CAPMEDIA_NONE or CAPDIR_UNKNOWN, so these two fields are
    // reset even when their keys are absent.
    m_mediaType = getMediaTypeOfJSONName(in.getStringForKey("type").c_str());
    m_direction = getDirectionOfJSONName(in.getStringForKey("dir").c_str());
    capjson::readUnsigned(in, "rtcpFlags", m_rtcpFlags);
    capjson::readString(in, "sdpMediatype", m_mediaTypeName);
    // A payload type indexes per-type tables of the RTP session.
    capjson::readInt(in, "payloadType", m_payloadType, -1, 127);
    // "clockRate", as written, is the derived rate in use: not read back.
    capjson::readInt(in, "clockRate_", m_clockRate);
    capjson::readInt(in, "programID", m_programId);
    capjson::readString(in, "controlURL", m_controlURL);
}

// The class bit is copied as well, so a target of another concrete class takes this one's class
// value. Copying onto itself is skipped.
void Capability::copyTo(Capability* target) const {
    if (!target || target == this) return;
    target->m_class = m_class;
    target->m_direction = m_direction;
    target->m_mediaType = m_mediaType;
    target->m_name = m_name;
    target->m_mediaTypeName = m_mediaTypeName;
    target->m_payloadType = m_payloadType;
    target->m_clockRate = m_clockRate;
    target->m_programId = m_programId;
    target->m_rtcpFlags = m_rtcpFlags;
    target->m_controlURL = m_controlURL;
    target->m_cryptoSuites = m_cryptoSuites;
}

// The class is checked first. Clock rate and payload type are marked as numbers, and direction,
// RTCP flags and crypto suites through subsetIsMore. Program id and control URL must be equal, or
// the pair is not comparable at all; CompareMarks folds the marks into one result.
int Capability::compare(const Capability* other, uint64_t skip) const {
    // Capabilities of two classes describe different formats.
    if (!other || other->getClass() != getClass()) return -2;
    CompareMarks m;
    if (!(skip & SKIP_CLOCKRATE)) m.number(m_clockRate, other->m_clockRate);
    if (!(skip & SKIP_DIRECTION)) m.subsetIsMore(m_direction, other->m_direction);
    if (!(skip & SKIP_PAYLOADTYPE)) m.number(m_payloadType, other->m_payloadType);
    if (!(skip & SKIP_PROGRAMID) && m_programId != other->m_programId) return -2;
    if (!(skip & SKIP_CONTROLURL) && m_controlURL != other->m_controlURL) return -2;
    if (!(skip & SKIP_RTCPFLAGS)) m.subsetIsMore(m_rtcpFlags, other->m_rtcpFlags);
    if (!(skip & SKIP_CRYPTOSUITES)) m.subsetIsMore(m_cryptoSuites, other->m_cryptoSuites);
    return m.result();
}

// Unless the skip bit is set, an unset (-1) or zero clock rate makes the capability unusable; this
// includes a capability left at -1 by intersect.
bool Capability::isUsable(uint64_t skip) const { return (skip & SKIP_CLOCKRATE) || m_clockRate > 0; }

// The class of other is not compared here, and payload type and program id are left alone. The
// smaller clock rate wins and -1 counts as smaller, so 16000 against an unset rate gives -1. Masks
// are ANDed: RECEIVE_AND_TRANSMIT (3) with RECEIVE (1) leaves RECEIVE, and RECEIVE with TRANSMIT
// leaves 0, CAPDIR_UNKNOWN.
void Capability::intersect(const Capability* other, uint64_t skip) {
    if (!other) return;
    if (!(skip & SKIP_CLOCKRATE) && other->m_clockRate < m_clockRate) m_clockRate = other->m_clockRate;
    if (!(skip & SKIP_DIRECTION)) m_direction &= other->m_direction;
    if (!(skip & SKIP_RTCPFLAGS)) m_rtcpFlags &= other->m_rtcpFlags;
    if (!(skip & SKIP_CRYPTOSUITES)) m_cryptoSuites &= other->m_cryptoSuites;
}

// ---- class-level look-ups -------------------------------------------------------

Capability* Capability::createByClass(int32_t capClass) {
    // Each listed class bit gets its concrete type, and the caller receives the only reference.
    switch (capClass) {
    case CAPCLASS_G7231: return new CapabilityAudioG7231();
    case CAPCLASS_G711A: return new CapabilityAudioG711A();
    case CAPCLASS_G711U: return new CapabilityAudioG711U();
    case CAPCLASS_G728: return new CapabilityAudioG728();
    case CAPCLASS_G729: return new CapabilityAudioG729();
    case CAPCLASS_OPUS: return new CapabilityAudioOpus();
    case CAPCLASS_AMR: return new CapabilityAudioAMR();
    case CAPCLASS_G722: return new CapabilityAudioG722();
    case CAPCLASS_G7221: return new CapabilityAudioG7221();
    case CAPCLASS_G7221C: return new CapabilityAudioG7221C();
    case CAPCLASS_H261: return new CapabilityVideoH261();
    case CAPCLASS_H263: return new CapabilityVideoH263();
    case CAPCLASS_H264: return new CapabilityVideoH264();
    case CAPCLASS_RTVIDEO: return new CapabilityVideoRtVideo();
    case CAPCLASS_VP8: return new CapabilityVideoVP8();
    case CAPCLASS_H224: return new CapabilityDataH224();
    case CAPCLASS_UI_BASICSTRING: return new CapabilityUserInputBasicString();
    case CAPCLASS_UI_GENERALSTRING: return new CapabilityUserInputGeneralString();
    case CAPCLASS_UI_HOOKFLASH: return new CapabilityUserInputHookFlash();
    case CAPCLASS_UI_IA5STRING: return new CapabilityUserInputIA5String();
    case CAPCLASS_UI_DTMF: return new CapabilityUserInputDTMF();
    case CAPCLASS_UI_RFC2833: return new CapabilityUserInputRFC2833();
    case CAPCLASS_CTRL_H239: return new CapabilityControlH239();
    case CAPCLASS_MPX_H223: return new CapabilityMultiplexH223();
    case CAPCLASS_MPX_H2250: return new CapabilityMultiplexH2250();
    // GSMFR, ULPFEC, CAPCLASS_NONE and any other value, a mask of several bits included, end here
    // as a plain capability of class 0.
    default: return new Capability(CAPCLASS_NONE);
    }
}

const char* Capability::getClassName(int32_t capClass) { return classInfo(capClass).shortName; }
const char* Capability::getJSONClassName(int32_t capClass) { return classInfo(capClass).jsonName; }
const char* Capability::getLongName(int32_t capClass) { return classInfo(capClass).longName; }
const char* Capability::getSdpNameOfClass(int32_t capClass) { return classInfo(capClass).sdpName; }
int Capability::getDefaultClockRateOfClass(int32_t capClass) { return classInfo(capClass).clockRate; }

// Each mask is the OR of one media kind's class bits. Video 0x1F000 is H261 through VP8, the audio
// mask includes GSMFR, and the user input mask covers its six UI classes. ULPFEC and both
// multiplex classes are in no mask.
int32_t Capability::getClassMaskForMediaType(uint32_t mediaType) {
    switch (mediaType) {
    case CAPMEDIA_AUDIO: return 0xFBF;
    case CAPMEDIA_VIDEO: return 0x1F000;
    case CAPMEDIA_DATA: return 0x40000;
    case CAPMEDIA_USERINPUT: return 0x3F00000;
    case CAPMEDIA_CONTROL: return 0x4000000;
    default: return 0;
    }
}

// 0 for G711U is a real payload type; only -1 means that there is none.
int Capability::getDefaultPayloadType(const Capability* capability) {
    if (!capability) return -1;
    switch (capability->getClass()) {
    case CAPCLASS_G7231: return 4;
    case CAPCLASS_G711A: return 8;
    case CAPCLASS_G711U: return 0;
    case CAPCLASS_GSMFR: return 3;
    case CAPCLASS_G728: return 15;
    case CAPCLASS_G729: return 18;
    case CAPCLASS_G722: return 9;
    case CAPCLASS_H261: return 31;
    case CAPCLASS_OPUS: return 99;
    case CAPCLASS_AMR: return 100;
    case CAPCLASS_RTVIDEO: return 121;
    case CAPCLASS_VP8: return 120;
    case CAPCLASS_H224: return 96;
    case CAPCLASS_UI_RFC2833: return 101;
    // G7221 depends on its maximum bit rate field: 32000 and 24000 each have their own type, and
    // any other rate gives -1.
    case CAPCLASS_G7221: {
        const auto* g7221 = dynamic_cast<const CapabilityAudioG7221*>(capability);
        if (!g7221) return -1;
        if (g7221->getMaxBitRate() == 32000) return 105;
        if (g7221->getMaxBitRate() == 24000) return 106;
        return -1;
    }
    case CAPCLASS_H263: {
        const auto* h263 = dynamic_cast<const CapabilityVideoH263*>(capability);
        if (!h263) return -1;
        // Levels 0 and 1 use 34. Higher levels use 113, or 123 when the role mask is neither -1
        // nor 0.
        if (h263->getLevel() <= 1) return 34;
        int roles = h263->getH239Roles();
        return roles != -1 && roles != 0 ? 123 : 113;
    }
    case CAPCLASS_H264: {
        const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(capability);
        if (!h264) return -1;
        // The UC variant always gets 122. SVC starts at 124 and the others at 114; High profile
        // adds 2, packetization mode 1 sets bit 0, and a role mask other than -1 and 0 adds 10,
        // but only below 117. For example, non-SVC High profile in mode 1 gives 114 + 2 = 116,
        // then 117, so a role leaves it at 117, while non-High in mode 0 with a role gives 124.
        if (h264->getVariant() == CapabilityVideoH264::VARIANT_UC) return 122;
        int pt = h264->getVariant() == CapabilityVideoH264::VARIANT_SVC ? 124 : 114;
        if (h264->getProfile() & CapabilityVideoH264::PROFILE_HIGH) pt += 2;
        if (h264->getPacketizationMode() == 1) pt |= 1;
        int roles = h264->getH239Roles();
        if (roles != -1 && roles != 0 && pt < 117) pt += 10;
        return pt;
    }
    case CAPCLASS_G7221C: {
        const auto* c = dynamic_cast<const CapabilityAudioG7221C*>(capability);
        // A failed cast yields mode 0, which takes the default case and returns -1.
        switch (c ? CapabilityAudioG7221C::getHighestMode(c) : 0) {
        case CapabilityAudioG7221C::MODE_48K: return 102;
        case CapabilityAudioG7221C::MODE_32K: return 103;
        case CapabilityAudioG7221C::MODE_24K: return 104;
        default: return -1;
        }
    }
    default: return -1;
    }
}

const char* Capability::getJSONMediaTypeName(uint32_t mediaType) {
    for (const MediaTypeInfo& m : kMediaTypes)
        if (m.type == mediaType) return m.jsonName;
    return "UNKNOWN";
}

// "UNKNOWN" has no row, so it maps back to CAPMEDIA_NONE and 0 round-trips. Matching uses strcmp,
// so it is exact and case-sensitive.
uint32_t Capability::getMediaTypeOfJSONName(const char* name) {
    if (!name) return CAPMEDIA_NONE;
    for (const MediaTypeInfo& m : kMediaTypes)
        if (std::strcmp(m.jsonName, name) == 0) return m.type;
    return CAPMEDIA_NONE;
}

const char* Capability::getSdpMediaTypeName(uint32_t mediaType) {
    for (const MediaTypeInfo& m : kMediaTypes)
        if (m.type == mediaType) return m.sdpName;
    return "";
}

const char* Capability::getJSONDirectionName(uint32_t direction) {
    return direction <= CAPDIR_INACTIVE ? kDirectionNames[direction] : "UNKNOWN";
}

// The loop starts at RECEIVE, so "UNKNOWN" is matched only through the fallback, which gives the
// same 0.
uint32_t Capability::getDirectionOfJSONName(const char* name) {
    if (!name) return CAPDIR_UNKNOWN;
    for (uint32_t d = CAPDIR_RECEIVE; d <= CAPDIR_INACTIVE; ++d)
        if (std::strcmp(kDirectionNames[d], name) == 0) return d;
    return CAPDIR_UNKNOWN;
}

const char* Capability::getShortDirectionName(uint32_t direction) {
    switch (direction) {
    case CAPDIR_RECEIVE: return "RX";
    case CAPDIR_TRANSMIT: return "TX";
    case CAPDIR_RECEIVE_AND_TRANSMIT: return "RX&TX";
    default: return "";
    }
}
