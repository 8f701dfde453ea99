// Received offers and answers applied to the media of a call.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "base/logging/UniLogger.h"
#include "net/sockets/NetUtils.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpSession.h"
#include "rtp/VAVAHandler.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPFieldA.h"
#include "sdp/SDPFieldA_fmtp.h"
#include "sdp/SDPFieldA_rtpmap.h"
#include "sdp/SDPFieldA_tcap.h"
#include "sdp/SDPFieldB.h"
#include "sdp/SDPFieldM.h"
#include "sdp/SDPVideoFormatH26x.h"
#include "sdp/TlcCallSDP.h"
#include "sdp/TlcMediumSDP.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG722.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/capabilities/CapabilityAudioG729.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/call/TlcCall.h"

namespace {

// Returns one logger, looked up by name on the first call and kept in a function-local static, so
// later calls reuse the same pointer.
UniLogger* sdpLog() {
    static UniLogger* log = UniLogger::getLogger("libbrantelsdp.SDPDescSession");
    return log;
}

// RFC 3551 names of the static payload types 0 to 34.
constexpr const char* kStaticNames[35] = {
    "PCMU", "1016", "G726-32", "GSM",  "G723", "DVI4", "DVI4", "LPC", "PCMA", "G722", "L16", "L16",
    "QCELP", "CN",  "MPA",     "G728", "DVI4", "DVI4", "G729", "",    "",     "",     "",    "",
    "",     "CELB", "JPEG",    "",     "NV",   "",     "",     "H261", "MPV", "MP2T", "H263"};

// Union of the six RTP-based transport profile bits; a section whose m= protocol is outside this
// mask gets no static payload names and no DTLS fallback.
constexpr int kRtpProfiles = SDPPROFILE_RTP_AVP | SDPPROFILE_RTP_SAVP | SDPPROFILE_UDP_TLS_RTP_SAVP |
                             SDPPROFILE_RTP_AVPF | SDPPROFILE_RTP_SAVPF | SDPPROFILE_UDP_TLS_RTP_SAVPF;

// Exact equality with one of the two DTLS profiles, so a mask holding several profile bits yields
// false.
bool isDtls(int p) { return p == SDPPROFILE_UDP_TLS_RTP_SAVP || p == SDPPROFILE_UDP_TLS_RTP_SAVPF; }
bool isPlainRtp(int p) { return p == SDPPROFILE_RTP_AVP || p == SDPPROFILE_RTP_AVPF; }

// Maps the medium's encryption policy to the profiles it may use: disabled allows only the two
// plain ones, enabled all six, required the four secure ones. Any other policy gives 0, which
// makes the caller refuse the section.
int allowedProfiles(int policy) {
    switch (policy) {
    case TlcMedium::POLICY_DISABLED: return SDPPROFILE_RTP_AVP | SDPPROFILE_RTP_AVPF;
    case TlcMedium::POLICY_ENABLED: return kRtpProfiles;
    case TlcMedium::POLICY_REQUIRED:
        return SDPPROFILE_RTP_SAVP | SDPPROFILE_UDP_TLS_RTP_SAVP | SDPPROFILE_RTP_SAVPF | SDPPROFILE_UDP_TLS_RTP_SAVPF;
    default: return 0;
    }
}

// True only for a non-empty run of decimal digits, so a pcfg with no t= value is rejected; the
// cast keeps isdigit defined for bytes above 127.
bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Calls f(name, value) for each "name=value" of an fmtp parameter text.
template <class F>
void forEachParam(const UniStr& params, F&& f) {
    // Tokens end at ';' or a space, and empty tokens are skipped, so "a=1; b=2" gives two calls. A
    // token without '=' is passed with an empty value.
    const std::string_view all = params.view();
    size_t i = 0;
    // The loop ends once i passes the end. For "x=1", end is 3, the token is "x=1" and i becomes
    // 4. For an empty text, one empty token is skipped and i becomes 1.
    while (i <= all.size()) {
        size_t end = all.find_first_of("; ", i);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view token = all.substr(i, end - i);
        if (!token.empty()) {
            const size_t eq = token.find('=');
            f(token.substr(0, eq), eq == std::string_view::npos ? std::string_view() : token.substr(eq + 1));
        }
        i = end + 1;
    }
}

// Case-insensitive whole-string match; the length test comes first, so "bitrates" does not match
// "bitrate".
bool is(std::string_view a, const char* b) { return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0; }

// Reads a decimal value over the full int32 range, with 0 as the last argument to readNumber.
int numberOf(std::string_view v) { return static_cast<int>(SDPField::readNumber(v, INT32_MIN, INT32_MAX, 0)); }

// H224 gets its own capability class; any other application format becomes a generic capability
// marked "application".
Capability* makeDataCapability(const UniStr& name) {
    if (name.equalsIgnoreCase("H224")) return Capability::createByClass(CAPCLASS_H224);
    Capability* c = Capability::createByClass(CAPCLASS_NONE);
    c->setMediaTypeName("application");
    return c;
}

// Picks the capability from the encoding name, and for G7221 also from the clock rate. maxptime
// gives the frames per packet, which is applied only to G711 and G722. For example, maxptime 40
// gives 40, and a missing or zero maxptime gives 20.
Capability* makeAudioCapability(const UniStr& name, int clock, const SDPFieldA_fmtp* fmtp, int maxptime) {
    const UniStr params = fmtp ? fmtp->getParams() : UniStr();
    const int frames = maxptime >= 1 ? maxptime : 20;
    auto framed = [&](int32_t cls) {
        Capability* c = Capability::createByClass(cls);
        if (auto* g711 = dynamic_cast<CapabilityAudioG711*>(c)) g711->setFramesPerPacket(frames);
        if (auto* g722 = dynamic_cast<CapabilityAudioG722*>(c)) g722->setFramesPerPacket(frames);
        return c;
    };
    // Names compare without case; ALAW and ULAW are taken as aliases of PCMA and PCMU.
    if (name.equalsIgnoreCase("PCMA") || name.equalsIgnoreCase("ALAW")) return framed(CAPCLASS_G711A);
    if (name.equalsIgnoreCase("PCMU") || name.equalsIgnoreCase("ULAW")) return framed(CAPCLASS_G711U);
    if (name.equalsIgnoreCase("G722")) return framed(CAPCLASS_G722);
    // At 16000 Hz the last bitrate parameter wins. "bitrate=24000" gives 24000, and a missing or
    // non-positive value gives 32000.
    if (name.equalsIgnoreCase("G7221") && clock == 16000) {
        auto* c = static_cast<CapabilityAudioG7221*>(Capability::createByClass(CAPCLASS_G7221));
        int rate = 0;
        forEachParam(params, [&](std::string_view n, std::string_view v) {
            if (is(n, "bitrate")) rate = numberOf(v);
        });
        c->setMaxBitRate(rate < 1 ? 32000 : rate);
        return c;
    }
    // At 32000 Hz each bitrate adds a mode bit: 24000 adds 64, 32000 adds 32 and 48000 adds 16.
    // "bitrate=24000;bitrate=48000" gives 80. When no value matches, the modes stay as created.
    // G7221 at any other clock falls through to generic audio.
    if (name.equalsIgnoreCase("G7221") && clock == 32000) {
        auto* c = static_cast<CapabilityAudioG7221C*>(Capability::createByClass(CAPCLASS_G7221C));
        int modes = 0;
        forEachParam(params, [&](std::string_view n, std::string_view v) {
            if (!is(n, "bitrate")) return;
            const int rate = numberOf(v);
            modes |= rate == 24000 ? 64 : rate == 32000 ? 32 : rate == 48000 ? 16 : 0;
        });
        if (modes) c->setSupportedModes(modes);
        return c;
    }
    if (name.equalsIgnoreCase("G723")) return Capability::createByClass(CAPCLASS_G7231);
    if (name.equalsIgnoreCase("G728")) return Capability::createByClass(CAPCLASS_G728);
    // Any name starting with G729 is taken, and the rest of the name selects the annexes after
    // both are cleared. A bare "G729" has annex B on unless fmtp says annexb=no. "G729A", "G729B"
    // and "G729AB" set the annexes they name. Any other suffix leaves both off.
    if (name.length() >= 4 && strncasecmp(name.c_str(), "G729", 4) == 0) {
        auto* c = static_cast<CapabilityAudioG729*>(Capability::createByClass(CAPCLASS_G729));
        const std::string_view annex = name.view().substr(4);
        c->setAnnexA(false);
        c->setAnnexB(false);
        if (annex.empty()) {
            bool b = true;
            forEachParam(params, [&](std::string_view n, std::string_view v) {
                if (is(n, "annexb") && is(v, "no")) b = false;
            });
            c->setAnnexB(b);
        } else if (is(annex, "A")) {
            c->setAnnexA(true);
        } else if (is(annex, "B")) {
            c->setAnnexB(true);
        } else if (is(annex, "AB")) {
            c->setAnnexA(true);
            c->setAnnexB(true);
        }
        return c;
    }
    if (name.equalsIgnoreCase("AMR")) return Capability::createByClass(CAPCLASS_AMR);
    if (name.equalsIgnoreCase("telephone-event")) return Capability::createByClass(CAPCLASS_UI_RFC2833);
    // Unknown audio encodings still become capabilities; the caller then sets their name, clock
    // and payload type.
    Capability* c = Capability::createByClass(CAPCLASS_NONE);
    c->setMediaTypeName("audio");
    return c;
}

Capability* makeVideoCapability(int maxBitrate, const UniStr& name, const SDPFieldA_fmtp* fmtp) {
    // Encoding names compare without regard to case (RFC 4566).
    if (name.equalsIgnoreCase("H264")) {
        // H264 starts from profile 64, level 10 and IOP 0. Each recognised fmtp parameter then
        // overrides its part, and unknown parameters are ignored.
        auto* c = static_cast<CapabilityVideoH264*>(Capability::createByClass(CAPCLASS_H264));
        c->setProfile(64, false);
        c->setLevel(10);
        c->setProfileIOP(0);
        if (fmtp)
            forEachParam(fmtp->getParams(), [&](std::string_view n, std::string_view v) {
                if (is(n, "profile-level-id")) c->setProfileLevelId(std::string(v).c_str());
                else if (is(n, "max-mbps")) c->setCustomMaxMBPS(numberOf(v));
                else if (is(n, "max-fs")) c->setCustomMaxFS(numberOf(v));
                else if (is(n, "max-cpb")) c->setCustomMaxCPB(numberOf(v));
                else if (is(n, "packetization-mode")) c->setPacketizationMode(numberOf(v));
                else if (is(n, "max-dpb")) c->setCustomMaxDPB(static_cast<int>(SDPField::readNumber(v, 0, INT32_MAX / 1024, 0)) * 1024);
                else if (is(n, "max-br")) c->setCustomMaxBR(numberOf(v));
            });
        return c;
    }
    // H263, H263-1998 and H263-2000 share one class; only the level set below tells them apart.
    const bool h263 = name.equalsIgnoreCase("H263") || name.equalsIgnoreCase("H263-1998") ||
                      name.equalsIgnoreCase("H263-2000");
    if (h263 || name.equalsIgnoreCase("H261")) {
        Capability* c = Capability::createByClass(h263 ? CAPCLASS_H263 : CAPCLASS_H261);
        if (h263 && name.equalsIgnoreCase("H263-1998")) static_cast<CapabilityVideoH263*>(c)->setLevel(2);
        if (h263 && name.equalsIgnoreCase("H263-2000")) static_cast<CapabilityVideoH263*>(c)->setLevel(3);
        // With fmtp the sizes come from its text. Without fmtp, QCIF and CIF are filled at value 1
        // and the format string is cleared.
        SDPVideoFormatH26x format;
        if (fmtp) {
            format.parse(fmtp);
        } else {
            format.fillFromFormats(h263 ? CAPCLASS_H263 : CAPCLASS_H261, VIDEOFORMAT_QCIF | VIDEOFORMAT_CIF, 1);
            // Without fmtp only the two sizes, no custom formats.
            format.parseText(UniStr("0 QCIF=1;CIF=1"));
            format.setFormat("");
        }
        format.applyToCapability(c);
        // A positive limit from TIAS lowers the maximum bitrate when the capability has none set
        // (a negative value) or a higher one. For example, TIAS 384000 gives a limit of 3840,
        // which replaces 6000.
        if (maxBitrate > 0 && (c->getMaxBitrate() < 0 || c->getMaxBitrate() > maxBitrate)) {
            if (h263) static_cast<CapabilityVideoH263*>(c)->setMaxBitrateField(maxBitrate);
            else static_cast<CapabilityVideoH261*>(c)->setMaxBitrateField(maxBitrate);
        }
        return c;
    }
    // x-rtvc1 has its own class; every other video encoding becomes generic "video".
    if (name.equalsIgnoreCase("x-rtvc1")) return Capability::createByClass(CAPCLASS_RTVIDEO);
    Capability* c = Capability::createByClass(CAPCLASS_NONE);
    c->setMediaTypeName("video");
    return c;
}

// Limit of a section from its first b= line of the modifiers, with the
// session value; -1 when neither gives one.
int sectionLimit(int media, int session) {
    // The smaller of the two when both are set, with -1 meaning unset. Media 512000 with session
    // 384000 gives 384000; media -1 with session 384000 gives 384000.
    if (media < 0) return session;
    if (session < 0) return media;
    return media < session ? media : session;
}

}  // namespace

// An attribute of a section or the session: one of the configuration's
// attribute capabilities when it names that attribute, else the plain one.
static SDPFieldA* configuredAttribute(const SDPDescSession* d, int i, const char* name, const std::vector<int>& acaps) {
    // The attribute capability numbers are tried in order. A returned attribute is used only when
    // its acap index equals the number asked for; otherwise its reference is released here, so the
    // caller gets at most one. When none matches, the plain attribute (number 0) is returned.
    for (int number : acaps) {
        SDPFieldA* a = d->getrMediumOrSessionAttributeByName(i, name, number);
        if (a && a->getAcapIndex() == number) return a;
        if (a) a->release();
    }
    return d->getrMediumOrSessionAttributeByName(i, name, 0);
}

// The remote DTLS setup and fingerprint of a section (or the session).
static bool applyRemoteDtlsSetup(const SDPDescSession* d, int i, TlcMediumSDP* m, int flags,
                                 const std::vector<int>& acaps = {}) {
    // A missing setup attribute gives role 0, which fails every check below.
    UniRef<SDPFieldA> setup(configuredAttribute(d, i, "setup", acaps));
    const int role = setup ? TlcMediumSDP::getSetupFromName(setup->getValue().c_str()) : 0;
    const bool remote = flags & SDPDESC_REMOTE;
    // A remote answer must choose active or passive. A remote offer must say actpass, or active or
    // passive when the medium's capability negotiation options accept a DTLS role. A description
    // that is not remote always fails.
    if (remote && (flags & SDPDESC_ANSWER)) {
        if (role != SDPSETUP_ACTIVE && role != SDPSETUP_PASSIVE) return false;
    } else if (remote && (flags & SDPDESC_OFFER)) {
        const bool activeOrPassive = role == SDPSETUP_ACTIVE || role == SDPSETUP_PASSIVE;
        if (role != SDPSETUP_ACTPASS && !(activeOrPassive && (m->getCapNegOptions() & SDPCAPNEG_ACCEPT_DTLS_ROLE)))
            return false;
    } else {
        return false;
    }
    // The fingerprint must be present and must parse. Only then are the role, hash and hex stored
    // on the medium, marked as an update when SDPDESC_UPDATE is set.
    UniRef<SDPFieldA> fp(configuredAttribute(d, i, "fingerprint", acaps));
    int hash = 0;
    UniStr hex;
    if (!fp || !SDPDescSession::parseFingerprint(fp->getValue(), hash, hex)) return false;
    m->setRemoteDtlsSetup(role, hash, hex.c_str(), (flags & SDPDESC_UPDATE) != 0);
    return true;
}

// Returns the profile when the policy permits it, else 0. Plain RTP needs the disabled or enabled
// policy. DTLS needs enabled or required and an accepted remote setup and fingerprint. SAVP and
// SAVPF always give 0 here; their keys are handled later through SDES.
static int resultByProfile(const SDPDescSession* d, int profile, int i, TlcMediumSDP* m, int flags,
                           const std::vector<int>& acaps = {}) {
    const int policy = m->getEncryptionPolicy();
    if (isPlainRtp(profile))
        return policy == TlcMedium::POLICY_DISABLED || policy == TlcMedium::POLICY_ENABLED ? profile : 0;
    if (isDtls(profile))
        return (policy == TlcMedium::POLICY_ENABLED || policy == TlcMedium::POLICY_REQUIRED) &&
                       applyRemoteDtlsSetup(d, i, m, flags, acaps)
                   ? profile
                   : 0;
    return 0;
}

static int evaluatePcfg(const SDPDescSession* d, bool pcfgPass, int i, TlcMediumSDP* m, int flags) {
    // The pass without pcfg judges the protocol of the section's m= line directly.
    if (!pcfgPass) {
        UniRef<SDPField> line(d->getField(SDPFIELD_M, i));
        auto* mline = dynamic_cast<SDPFieldM*>(line.get());
        return mline ? resultByProfile(d, TlcMediumSDP::getProfileFromName(mline->getProtocol().c_str()), i, m, flags)
                     : 0;
    }
    UniRef<SDPFieldA> pcfg(d->getAttribute(i, "pcfg"));
    if (!pcfg) return 0;
    const std::string value = pcfg->getValue().c_str();
    // The configuration number is the text before the first space. For "1 t=2 a=3,4" it is "1",
    // tcap is "2" and acap is "3,4".
    const std::string config = value.substr(0, value.find(' '));
    auto alternative = [&](const char* key) -> std::string {
        // A key counts only at the start or after a space, so "xa=" is skipped. The value stops at
        // '|' or a space, so only the first alternative of a list is kept.
        size_t at = value.find(key);
        while (at != std::string::npos && at > 0 && value[at - 1] != ' ') at = value.find(key, at + 1);
        if (at == std::string::npos) return std::string();
        const size_t start = at + 2;
        const size_t end = value.find_first_of("| ", start);
        return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    const std::string acap = alternative("a="), tcap = alternative("t=");
    const std::string name = m->getName();
    sdpLog()->info("%s: pcfg acap=\"%s\" tcap=\"%s\"", name.c_str(), acap.c_str(), tcap.c_str());
    // tcap must have one to nine digits, so stoi cannot overflow; a pcfg without t= is refused.
    if (!allDigits(tcap) || tcap.size() > 9) return 0;
    // An attribute list is taken when it is a plain list of attribute
    // capabilities the description has (the DTLS setup and fingerprint of
    // a DTLS configuration).
    std::vector<int> acaps;
    // The comma list is split in place. For "3,4" the first pass reads "3", sets at to 2 and reads
    // "4"; at then becomes 4, past the size, and the loop ends. A trailing comma yields an empty
    // number and refuses the pcfg.
    for (size_t at = 0; !acap.empty() && at <= acap.size();) {
        const size_t comma = std::min(acap.find(',', at), acap.size());
        const std::string number = acap.substr(at, comma - at);
        if (!allDigits(number) || number.size() > 9) return 0;
        acaps.push_back(std::stoi(number));
        UniRef<SDPFieldA> found;
        // Each number must exist as an attribute capability in this section or at session level
        // (index 0). The scan of a level stops at the first field of another section, and the
        // session level is skipped once a match is found.
        for (int level : {i, 0}) {
            for (int k = d->indexOfMedium(level); !found && k >= 0 && k < d->getFieldCount(); ++k) {
                UniRef<SDPField> f(d->getFieldAt(k));
                if (f->getMediaIndex() != level) break;
                auto* a = dynamic_cast<SDPFieldA*>(f.get());
                if (a && a->getAcapIndex() == acaps.back()) found = UniRef<SDPFieldA>::retain(a);
            }
        }
        if (!found) return 0;
        at = comma + 1;
    }
    const int number = std::stoi(tcap);
    // The tcap line covering the number gives the protocol at its offset from the line's first
    // number. For a line starting at 1, number 2 reads the line's second protocol.
    UniRef<SDPFieldA_tcap> line(d->getTcapByNumber(number));
    if (!line) return 0;
    const UniStr profileName = line->getProtocol(number - line->getFirstNumber());
    const int profile = TlcMediumSDP::getProfileFromName(profileName.c_str());
    bool supported = false;
    // The policy check is repeated here so the log can name the tcap as unsupported before any
    // DTLS setup is examined.
    switch (m->getEncryptionPolicy()) {
    case TlcMedium::POLICY_DISABLED: supported = isPlainRtp(profile); break;
    case TlcMedium::POLICY_ENABLED: supported = isPlainRtp(profile) || isDtls(profile); break;
    case TlcMedium::POLICY_REQUIRED: supported = isDtls(profile); break;
    default: break;
    }
    sdpLog()->info("TCAP \"%s\" is %sSUPPORTED", profileName.c_str(), supported ? "" : "NOT ");
    if (!supported) return 0;
    // The accepted configuration is stored as, for example, "1 t=2 a=3,4". The listed acaps then
    // supply the DTLS setup and fingerprint.
    m->setAcfg(config + " t=" + tcap + (acap.empty() ? std::string() : " a=" + acap));
    return resultByProfile(d, profile, i, m, flags, acaps);
}

// A DTLS-SRTP peer that negotiates no capabilities answers on the offer's
// m= transport with its setup and fingerprint and no crypto line: that
// answer takes the DTLS configuration the offer held (the AVPF one for an
// AVPF transport when offered). 0 when the answer is not such a one.
static int takeOfferedDtls(const SDPDescSession* d, int i, TlcMediumSDP* m, int flags, int profileOfLine,
                           int allowed) {
    // This applies only when a DTLS profile was offered and allowed, the answer's line is RTP but
    // not DTLS, and the section has no crypto attribute.
    const int offered = m->getOfferedDtlsProfiles() & allowed;
    if (!offered || !(profileOfLine & kRtpProfiles) || isDtls(profileOfLine) || d->findCryptoAttribute(i) >= 0)
        return 0;
    const bool avpf = profileOfLine == SDPPROFILE_RTP_AVPF || profileOfLine == SDPPROFILE_RTP_SAVPF;
    int profile = avpf ? SDPPROFILE_UDP_TLS_RTP_SAVPF : SDPPROFILE_UDP_TLS_RTP_SAVP;
    // The preferred DTLS profile follows the line's AVPF-ness; if that one was not offered, the
    // other offered bit is taken. For example, offered plain DTLS SAVP with an RTP/AVPF line gives
    // UDP/TLS/RTP/SAVP.
    if (!(offered & profile)) profile = offered & ~profile;
    if (!applyRemoteDtlsSetup(d, i, m, flags)) return 0;
    const std::string name = m->getName();
    sdpLog()->info("%s: Answer on %s carries a DTLS setup and fingerprint and no crypto: taking the offered %s.",
                   name.c_str(), TlcMediumSDP::getProfileName(profileOfLine), TlcMediumSDP::getProfileName(profile));
    return profile;
}

static int chooseTransport(const SDPDescSession* d, int i, TlcMediumSDP* m, int flags, int allowed) {
    // acfg is cleared before each pass, so a refused pcfg leaves no configuration behind. A pcfg
    // result is used only when it is also in the allowed mask.
    m->setAcfg(std::string());
    const int p = evaluatePcfg(d, true, i, m, flags);
    if (p != 0 && (p & allowed)) return p;
    m->setAcfg(std::string());
    return evaluatePcfg(d, false, i, m, flags);
}

// Applies a local or remote offer or answer (per flags) to the call's media. Each m= section binds
// to at most one medium of its type, which takes its capabilities, direction, transport profile,
// limits and addresses. Media left unbound are disabled at the end, and the session bandwidth
// becomes the call limit.
void SDPDescSession::processRemoteDescription(TlcCall* call, int flags) {
    const int sessionTias = getSessionBandwidthTIAS();
    const int sessionAs = getSessionBandwidthAS();
    const bool remote = flags & SDPDESC_REMOTE;
    const bool local = flags & SDPDESC_LOCAL;
    const bool remoteOffer = remote && (flags & SDPDESC_OFFER);
    const bool answer = flags & SDPDESC_ANSWER;
    // held keeps the media referenced for the whole method, while media keeps their SDP-typed
    // pointers; both stay empty when call or flags is zero.
    UniRef<TlcMedium> held[TlcCall::kMediumCount];
    TlcMediumSDP* media[TlcCall::kMediumCount] = {};
    if (call && flags)
        for (int t = 0; t < TlcCall::kMediumCount; ++t) {
            held[t] = call->getMedium(t);
            media[t] = dynamic_cast<TlcMediumSDP*>(held[t].get());
            // A remote offer first marks every medium refused with no remote direction or port and
            // a new DTLS negotiator. Sections that bind a medium accept it again below.
            if (media[t] && remoteOffer) {
                media[t]->setSdpState(TlcMediumSDP::SDPSTATE_REFUSED);
                media[t]->setRemoteDirection(-1);
                media[t]->setRemotePort(-1);
                media[t]->initDtlsNegotiator("Processing remote SDP offer");
            }
        }
    auto* sdpCall = dynamic_cast<TlcCallSDP*>(call);
    bool bound[TlcCall::kMediumCount] = {};
    const int count = countMedia();
    // Sections are numbered from 1; index 0 is the session level.
    for (int i = 1; i <= count; ++i) {
        auto* mline = static_cast<SDPFieldM*>(mLineOf(i));
        const int port = mline ? mline->getPort() : 0;
        // A missing m= line or port 0 makes the section inactive.
        bool active = mline && port != 0;
        const UniStr mediaName = getMediaName(i);
        const int direction = getDirection(i);
        // An inactive section followed by a non-inactive section of the same media name is also
        // treated as not active.
        if (direction == SDPDIR_INACTIVE)
            for (int j = i + 1; j <= count; ++j)
                if (getMediaName(j).equalsIgnoreCase(mediaName.c_str()) && getDirection(j) != SDPDIR_INACTIVE) {
                    active = false;
                    break;
                }
        uint32_t negotiated = 0;
        if (active) {
            // The attribute is read from the writer's side. Sendonly in a remote description means
            // we receive, so a remote "a=sendonly" gives RX, and a local one gives TX.
            if (direction == SDPDIR_SENDONLY) negotiated = local ? TLC_MEDIUM_DIR_TX : TLC_MEDIUM_DIR_RX;
            else if (direction == SDPDIR_RECVONLY) negotiated = local ? TLC_MEDIUM_DIR_RX : TLC_MEDIUM_DIR_TX;
            else if (direction == SDPDIR_SENDRECV) negotiated = TLC_MEDIUM_DIR_RXTX;
        }

        // Bandwidth.
        int as = -1, tias = -1;
        // Only the section's first b= line is read for AS or CT; it is scaled by 1000, and values
        // above INT32_MAX/1000 are dropped so the product cannot overflow.
        if (UniRef<SDPField> b(getField(SDPFIELD_B, i)); b) {
            auto* bw = static_cast<SDPFieldB*>(b.get());
            const UniStr type = bw->getBandwidthType();
            if ((type == "AS" || type == "CT") && bw->getBandwidth() >= 0 && bw->getBandwidth() <= INT32_MAX / 1000)
                as = bw->getBandwidth() * 1000;
        }
        // The first TIAS line among the section's fields wins, and the scan stops at the next
        // section.
        for (int k = indexOfMedium(i); k >= 0 && k < getFieldCount(); ++k) {
            UniRef<SDPField> f(getFieldAt(k));
            if (f->getMediaIndex() != i) break;
            if (f->getType() == SDPFIELD_B && static_cast<SDPFieldB*>(f.get())->getBandwidthType() == "TIAS") {
                tias = static_cast<SDPFieldB*>(f.get())->getBandwidth();
                break;
            }
        }
        as = sectionLimit(as, sessionAs);
        tias = sectionLimit(tias, sessionTias);
        // The video limit is TIAS divided by 100, so 384000 gives 3840; no TIAS gives -1, meaning
        // no limit.
        const int videoLimit = tias > 0 ? tias / 100 : -1;

        // Capabilities.
        UniRef<CapSet> set(new CapSet());
        TlcMediumSDP* medium = nullptr;
        int roleMask = 0;
        const int profileOfLine = mline ? TlcMediumSDP::getProfileFromName(mline->getProtocol().c_str()) : 0;
        int maxptime = 0;
        if (UniRef<SDPFieldA> mp(getAttribute(i, "maxptime")); mp)
            maxptime = static_cast<int>(SDPField::readNumber(mp->getValue().view(), 0, 100000, 0));
        UniRef<SDPFieldA> control(getAttribute(i, "control"));
        const int formatCount = mline ? mline->getFormatCount() : 0;
        // Binds the first medium of the type that no earlier section took. Once this section has a
        // medium, further calls do nothing.
        auto bind = [&](int type) {
            if (!medium && media[type] && !bound[type]) {
                bound[type] = true;
                medium = media[type];
            }
        };
        bool sectionBound = false;
        // A section without formats still runs once, with an empty format, so it can bind a
        // medium.
        for (int f = 0; f < (formatCount > 0 ? formatCount : 1); ++f) {
            const UniStr format = formatCount > 0 ? mline->getFormat(f) : UniStr();
            UniRef<SDPFieldA_rtpmap> rtpmap(getRtpmap(i, format));
            UniRef<SDPFieldA_fmtp> fmtp(getFmtp(i, format));
            UniStr encoding;
            int clock = -1;
            int64_t pt = -1;
            // The format is a payload type only when it is decimal from 0 to 127. Without rtpmap,
            // types up to 34 take the static name and clock, and only on RTP profiles.
            const bool digits = SDPField::readDigits(format.view(), 0, 127, pt);
            if (profileOfLine & kRtpProfiles) {
                if (rtpmap) {
                    encoding = rtpmap->getEncodingName();
                    clock = rtpmap->getClockRate();
                } else if (digits && pt <= 34) {
                    encoding = kStaticNames[pt];
                    clock = PacketRtp::getClockRate(static_cast<int>(pt));
                }
            }
            UniRef<Capability> cap;
            // Application sections bind only for H224; audio sections always bind the audio
            // medium.
            if (mediaName.equalsIgnoreCase("application")) {
                cap = UniRef<Capability>(makeDataCapability(encoding));
                if (encoding.equalsIgnoreCase("H224")) bind(TlcMedium::H224);
            } else if (mediaName.equalsIgnoreCase("audio")) {
                cap = UniRef<Capability>(makeAudioCapability(encoding, clock, fmtp.get(), maxptime));
                bind(TlcMedium::AUDIO);
            } else if (mediaName.equalsIgnoreCase("video") || mediaName.equalsIgnoreCase("control")) {
                cap = UniRef<Capability>(makeVideoCapability(videoLimit, encoding, fmtp.get()));
                auto* video = dynamic_cast<CapabilityVideo*>(cap.get());
                // The content role is read once, at the section's first format. -1 binds main
                // video with the roles cleared to -1, 0 binds main video, and a mask with bit 1
                // binds the presentation medium with those roles. Other masks bind nothing.
                if (!sectionBound) {
                    roleMask = getContentRole(i);
                    if (roleMask == -1) {
                        bind(TlcMedium::VIDEO);
                        if (video) video->setH239Roles(-1);
                    } else if (roleMask == 0) {
                        bind(TlcMedium::VIDEO);
                    } else if (roleMask & 1) {
                        bind(TlcMedium::VIDEO_H239);
                        if (video) video->setH239Roles(roleMask);
                    }
                } else if ((roleMask & 1) && roleMask > 0 && video) {
                    video->setH239Roles(roleMask);
                }
            } else {
                cap = UniRef<Capability>(Capability::createByClass(CAPCLASS_NONE));
            }
            sectionBound = true;
            if (control) cap->setControlURL(control->getValue());
            if (!encoding.isEmpty()) cap->setName(encoding.c_str());
            if (clock > 0) cap->setClockRate(clock);
            if (digits) cap->setPayloadType(static_cast<int>(pt));
            cap->setRtcpFlags(static_cast<uint32_t>(getRtcpFeedback(i, format)));
            // For video media with a handler, each numeric payload type is marked by whether its
            // feedback flags include SDPFB_VAVA; achieve() follows once after all formats.
            if (medium && (medium->getType() == TlcMedium::VIDEO || medium->getType() == TlcMedium::VIDEO_H239))
                if (UniRef<RtpSession> s = medium->getSession(); s && s->getVavaHandler() && digits)
                    s->getVavaHandler()->setPtSupported(static_cast<int>(pt), (cap->getRtcpFlags() & SDPFB_VAVA) != 0);
            set->add(cap.get());
        }
        if (medium && (medium->getType() == TlcMedium::VIDEO || medium->getType() == TlcMedium::VIDEO_H239))
            if (UniRef<RtpSession> s = medium->getSession(); s && s->getVavaHandler()) s->getVavaHandler()->achieve();
        // Sections that bound no medium are skipped, and their capabilities are dropped.
        if (!medium) continue;

        // The section's medium.
        TlcMediumSDP* m = medium;
        // A remote offer records the section index on its medium for the first description, or
        // when no index is set yet.
        if (remoteOffer && ((flags & SDPDESC_FIRST) || m->getMediumIndex() < 1)) m->setMediumIndex(i);
        // An address we cannot send to (IPv6, a name) is no hold: media go
        // where the peer's come from. Decided before the DTLS role, which
        // waits for the peer when its address is not known.
        const UniStr address = getConnectionAddress(i);
        const uint32_t ip = NetUtils::parseIPv4Address(address.c_str());
        if (remote && active) m->followPeerMedia(ip == 0 && address != "0.0.0.0" && address != "::", address.c_str());
        int allowed = 0, profile = 0;
        const int policy = m->getEncryptionPolicy();
        if (remote) {
            m->setRtcpFeedback(static_cast<uint32_t>(getRtcpFeedback(i, UniStr())));
            if (remoteOffer) {
                m->setRemotePort(port);
                m->setRemoteDirection(direction);
            }
            // A presentation medium offered sendrecv is refused (0); otherwise a proposed
            // direction masks the result. For example, proposed RX with negotiated RXTX gives RX.
            const uint32_t proposedDir = m->getProposedDirection();
            if (m->getType() == TlcMedium::VIDEO_H239 && negotiated == TLC_MEDIUM_DIR_RXTX)
                negotiated = 0;
            else if (proposedDir != TlcNegotiableMediumState::kDirUnset)
                negotiated &= proposedDir;
            m->setSdpState(TlcMediumSDP::SDPSTATE_ACCEPTED);
            allowed = allowedProfiles(policy);
            // An unknown policy allows nothing and refuses the section.
            if (!allowed) m->setSdpState(TlcMediumSDP::SDPSTATE_REFUSED);
            if (remoteOffer) {
                // An offer chooses between pcfg and the m= line. An answer keeps its line's
                // profile, drops DTLS without a valid setup, and may switch to an offered DTLS
                // profile.
                profile = chooseTransport(this, i, m, flags, allowed);
            } else {
                profile = profileOfLine;
                if (isDtls(profile) && (profile & allowed) && !applyRemoteDtlsSetup(this, i, m, flags)) profile = 0;
                if (const int dtls = takeOfferedDtls(this, i, m, flags, profileOfLine, allowed)) profile = dtls;
            }
            if (!isDtls(profile) && (policy == TlcMedium::POLICY_ENABLED || policy == TlcMedium::POLICY_REQUIRED)) {
                // When SDES keys are accepted, the line's profile is used and added to allowed, so
                // it passes the check below even outside the policy mask.
                if (m->processSdes(this, flags)) {
                    profile = profileOfLine;
                    allowed |= profile;
                } else {
                    m->onCryptoSuiteChanged(1, 1, SDPKX_NONE);
                    // A secure profile without keys would carry media in clear.
                    if (profile == SDPPROFILE_RTP_SAVP || profile == SDPPROFILE_RTP_SAVPF) profile = 0;
                }
            }
            const bool ok = profile != 0 && (profile & allowed);
            // A section with no usable profile is refused and carries no direction.
            if (!ok) {
                negotiated = 0;
                m->setSdpState(TlcMediumSDP::SDPSTATE_REFUSED);
            }
            // For an answer, each proposed element is marked accepted or rejected. On an active
            // accepted section, proposed RXTX against negotiated RX rejects the direction.
            if (answer) {
                int accepted = 0, rejected = 0;
                if (ok && active) {
                    accepted |= TlcMedium::ELEM_CAPSET_IN;
                    if (proposedDir != TlcNegotiableMediumState::kDirUnset)
                        (proposedDir == negotiated ? accepted : rejected) |= TlcMedium::ELEM_DIRECTION;
                } else {
                    // On a refused or inactive section, a proposed direction is accepted only if
                    // it was disabled or inactive; a non-empty proposed input capset is rejected.
                    if (proposedDir != TlcNegotiableMediumState::kDirUnset)
                        (proposedDir == TLC_MEDIUM_DIR_DISABLED || proposedDir == TLC_MEDIUM_DIR_INACTIVE ? accepted
                                                                                                       : rejected) |=
                            TlcMedium::ELEM_DIRECTION;
                    if (UniRef<CapSet> p = m->getProposedInputCapSet())
                        (p->getCount() > 0 ? rejected : accepted) |= TlcMedium::ELEM_CAPSET_IN;
                }
                m->checkNegotiationComplete(accepted, rejected, 0);
            }
        } else if (local) {
            m->setSdpState(TlcMediumSDP::SDPSTATE_ACCEPTED);
            m->setRtcpFeedback(static_cast<uint32_t>(getRtcpFeedback(i, UniStr())));
            // Local descriptions allow every profile bit, so the line's profile is always set.
            allowed = ~0;
            profile = profileOfLine;
        }
        if (profile != 0 && (profile & allowed)) m->setTransportProfile(profile);
        const uint32_t oldDirection = m->getDirection();
        m->setDirection(negotiated);
        // Without TX the output capability is cleared.
        if (!(negotiated & TLC_MEDIUM_DIR_TX)) m->applyOutputCapability(nullptr);
        // The call is told when the presentation direction changes.
        if (m->getType() == TlcMedium::VIDEO_H239 && oldDirection != negotiated && sdpCall)
            sdpCall->onPresentationDirectionChanged(negotiated, oldDirection);
        if (active) {
            // A local description limits what we receive, a remote one what we send.
            if (local) {
                m->setMaxInputWithOverhead(as);
                m->setMaxInputMedium(tias);
            } else {
                m->setMaxOutputWithOverhead(as);
                m->setMaxOutputMedium(tias);
            }
            m->applyRtcpFeedback();
            m->setOutputCapSet(set.get());
            const int rtcpPort = getRtcpPort(i);
            // The address change check applies only to answers, and only when the call's check
            // setting is non-zero.
            const bool check = answer && sdpCall && sdpCall->getChangeCheck() != 0;
            m->setRtpAddresses(RtpSession::CTX_SIGNALING, ip, port, ip, rtcpPort, rtcpPort, check);
            // The DTLS handshake starts only once a remote answer has set the roles.
            if (remote && answer) m->startDtlsHandshake();
        } else {
            // An inactive section clears the limits, capabilities and addresses of its medium.
            m->setSdpState(TlcMediumSDP::SDPSTATE_REFUSED);
            m->setMaxInputWithOverhead(0);
            m->setMaxInputMedium(0);
            m->setMaxOutputWithOverhead(0);
            m->setMaxOutputMedium(0);
            UniRef<CapSet> empty(new CapSet());
            m->setOutputCapSet(empty.get());
            m->setRtpAddresses(RtpSession::CTX_SIGNALING, 0, 0, 0, 0, 0, false);
        }
    }

    for (int t = 0; t < TlcCall::kMediumCount; ++t) {
        TlcMediumSDP* m = media[t];
        // Media no section bound become unused: the DTLS negotiator is destroyed, direction is
        // disabled, and both elements are rejected.
        if (!m || bound[t]) continue;
        m->setSdpState(TlcMediumSDP::SDPSTATE_UNUSED);
        m->destroyDtlsNegotiator("Processing remote SDP answer");
        m->setDirection(TLC_MEDIUM_DIR_DISABLED);
        m->applyOutputCapability(nullptr);
        if (t == TlcMedium::VIDEO || t == TlcMedium::VIDEO_H239)
            if (UniRef<RtpSession> s = m->getSession(); s && s->getVavaHandler()) {
                s->getVavaHandler()->startDiscovery();
                s->getVavaHandler()->invalidate();
            }
        m->setRtpAddresses(RtpSession::CTX_SIGNALING, 0, 0, 0, 0, 0, false);
        m->checkNegotiationComplete(0, TlcMedium::ELEM_CAPSET_IN | TlcMedium::ELEM_DIRECTION, 0);
    }
    if (call && flags) {
        // A positive session AS is preferred over TIAS; a remote description sets the call's
        // output limit, a local one its input limit.
        const int limit = sessionAs > 0 ? sessionAs : sessionTias;
        if (remote)
            call->setSessionOutputLimit(limit);
        else if (local)
            call->setSessionInputLimit(limit);
    }
}
