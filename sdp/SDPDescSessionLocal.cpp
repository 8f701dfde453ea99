// Local offers and answers: one medium's m= section from its capabilities.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "rtp/RtpSession.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPFieldA.h"
#include "sdp/SDPFieldA_fmtp.h"
#include "sdp/SDPFieldA_rtcp_fb.h"
#include "sdp/SDPFieldA_rtpmap.h"
#include "sdp/SDPFieldA_tcap.h"
#include "sdp/SDPFieldM.h"
#include "sdp/SDPVideoFormatH26x.h"
#include "sdp/TlcMediumSDP.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/capabilities/CapabilityAudioG729.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/capabilities/CapabilityVideoRtVideo.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcMediumUdp.h"

namespace {

// The logger is looked up once, on the first call, and the same pointer is handed out afterwards.
UniLogger* sdpLog() {
    static UniLogger* log = UniLogger::getLogger("libbrantelsdp.SDPDescSession");
    return log;
}

// Feedback kinds in the order their lines are written.
struct FeedbackKind {
    // An SDPRtcpFeedback bit. A format's capability flags are tested against it to decide whether
    // the kind is listed.
    int bit;
    // The rtcp-fb type word. Two kinds share "nack" and two share "ccm"; they differ only by
    // params.
    const char* type;
    // Text written after the type, with a space in between. An empty text writes the type alone.
    const char* params;
};
// Six entries. The feedback loops run k from 0 to 5 over this array and over listedKinds in step,
// so both must keep the same length and order.
constexpr FeedbackKind kFeedbackKinds[] = {
    {SDPFB_NACK, "nack", ""},          {SDPFB_PLI, "nack", "pli"},     {SDPFB_FIR, "ccm", "fir"},
    {SDPFB_TMMBR, "ccm", "tmmbr"},     {SDPFB_VAVA, "vava", ""},
    {SDPFB_XMESSAGE, "x-message", "app send:src,x-pli recv:src,x-pli"},
};
// Taken from the enum shown, 0x6F is NACK, PLI, FIR, TMMBR, VAVA and XMESSAGE, which is every kind
// in kFeedbackKinds. Only SDPFB_RSIZE (0x10) is left out, as it is written as a separate
// rtcp-rsize line.
constexpr int kOfferedFeedback = 0x6F;
// Only these kinds make feedbackListed true, which in turn gates the AVPF potential configuration
// and rtcp-rsize. NACK or VAVA alone do neither.
constexpr int kRsizeKinds = SDPFB_FIR | SDPFB_PLI | SDPFB_TMMBR | SDPFB_XMESSAGE;

// p & (p - 1) is zero only for zero or a single bit, and zero already fails the mask test. A
// combined mask of several DTLS profiles is therefore not a DTLS profile here.
bool isDtlsProfile(int p) { return (p & SDPPROFILE_DTLS_MASK) != 0 && (p & (p - 1)) == 0; }
bool isAvpfProfile(int p) {
    return p == SDPPROFILE_RTP_AVPF || p == SDPPROFILE_RTP_SAVPF || p == SDPPROFILE_UDP_TLS_RTP_SAVPF;
}

// Builds "name:value", or just "name" when the value is empty. The text both selects the attribute
// class through SDPField::create and becomes the line's value. The caller gets its own reference.
UniRef<SDPFieldA> newAttribute(int medium, const char* name, const std::string& value) {
    const std::string text = value.empty() ? std::string(name) : std::string(name) + ":" + value;
    UniRef<SDPField> f(SDPField::create(SDPFIELD_A, medium, text.c_str()));
    f->setValue(text.c_str());
    return UniRef<SDPFieldA>::retain(static_cast<SDPFieldA*>(f.get()));
}

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The fmtp value of an H.264 capability.
std::string h264Params(const CapabilityVideoH264* c, bool omitMaxBitrate) {
    // Indexed by the mst mode. Only modes 1 to 4 pass the test below, so entry 0 is never written.
    static constexpr const char* kMst[] = {"SST", "NI-T", "NI-C", "NI-TC", "I-C"};
    std::string out;
    // With variant 2 the profile-level-id is left out, and packetization-mode then takes no
    // leading separator.
    const bool withId = c->getVariant() != 2;
    if (withId) out = "profile-level-id=" + lower(c->getProfileLevelId().c_str());
    if (c->getPacketizationMode() > 0)
        out += std::string(withId ? ";" : "") + "packetization-mode=" + std::to_string(c->getPacketizationMode());
    if (c->getMstMode() > 0 && c->getMstMode() < 5) out += std::string(";mst-mode=") + kMst[c->getMstMode()];
    if (c->getCustomMaxMBPS() >= 0) out += ";max-mbps=" + std::to_string(c->getCustomMaxMBPS());
    if (c->getCustomMaxFS() >= 0) out += ";max-fs=" + std::to_string(c->getCustomMaxFS());
    if (c->getCustomMaxCPB() >= 0) out += ";max-cpb=" + std::to_string(c->getCustomMaxCPB());
    // The stored value is divided by 1024 before it is written.
    if (c->getCustomMaxDPB() >= 0) out += ";max-dpb=" + std::to_string(c->getCustomMaxDPB() / 1024);
    if (c->getCustomMaxBR() > 0 && !omitMaxBitrate) out += ";max-br=" + std::to_string(c->getCustomMaxBR());
    return out;
}

// Writes "<pt> " followed by one "a:b:c:fps:bitrate:1;" entry per set format bit, from bit 31
// down. For example, pt 121 with one format at 15 fps gives "121 …:15.0:…:1", because the last ';'
// is trimmed.
std::string xcaps(const CapabilityVideoRtVideo* c, int pt) {
    std::string out = std::to_string(pt) + " ";
    const int32_t mask = c->getVideoFormats();
    for (int bit = 31; bit >= 0; --bit) {
        const int32_t f = static_cast<int32_t>(1u << bit);
        if (!(mask & f)) continue;
        char entry[96];
        std::snprintf(entry, sizeof entry, "%d:%d:%d:%.1f:%d:1;", c->getFormatHeight(f),
                      CapabilityVideo::getVideoFormatWidth(f), CapabilityVideo::getVideoFormatHeight(f),
                      c->getMaxFrameRate(f), c->getFormatBitrate(f));
        out += entry;
    }
    // With no format bits set the text ends in the space after the payload type, so nothing is
    // trimmed.
    if (out.back() == ';') out.pop_back();
    return out;
}

int g729Rank(const Capability* c) {
    const auto* g = static_cast<const CapabilityAudioG729*>(c);
    return (g->getAnnexA() ? 0 : 1) + (g->getAnnexB() ? 2 : 0);
}

// One format of a section being written: our capability, the payload type
// it goes by and the capability its attribute lines are written from (an
// answer's: ours narrowed to the offered format).
struct Listed {
    // Our input capability. Its RTCP flags decide which feedback lines the format gets.
    Capability* cap;
    // The payload type written. In an offer it is -1 when ours is outside 0–127; the format is
    // then listed as 127 with no rtpmap or fmtp.
    int pt;
    // Attribute lines are built from this, not from cap. In an offer it is cap itself; in an
    // answer it is a clone, with H.264 narrowed by the offered format.
    UniRef<Capability> written;
    UniStr encoding;  // an answer's: the offer's name of the format
};

// actual is the m= line profile. potentials are the profiles offered as RFC 5939 pcfg lines, in
// pcfg number order.
struct Plan {
    int actual = SDPPROFILE_RTP_AVP;
    std::vector<int> potentials;
    // True when AVPF feedback is offered as a potential configuration. The feedback lines are then
    // written as attribute capabilities.
    bool avpfOffered = false;
    // True when setup and fingerprint go out as acap lines, so that only DTLS configurations turn
    // them on.
    bool dtlsAsAcap = false;
};

// The RFC 5939 plan of a local offer: the m= profile and the potential
// configurations, by policy and options.
Plan planPotentialConfigurations(int policy, int options, bool feedbackListed, bool sdesAllowed) {
    Plan plan;
    // AVPF is planned only when the options ask for it and at least one kRsizeKinds feedback line
    // will be written.
    plan.avpfOffered = feedbackListed && (options & SDPCAPNEG_AVPF_PCFG);
    const bool sdesRequired = sdesAllowed && (options & SDPCAPNEG_SDES) && policy == TlcMedium::POLICY_REQUIRED;
    // Under ENABLED, DTLS is only a potential configuration, so its lines may be capabilities. The
    // same holds under REQUIRED with SDES, where the m= line carries SDES.
    plan.dtlsAsAcap = (policy == TlcMedium::POLICY_ENABLED || sdesRequired) && (options & SDPCAPNEG_DTLS_ACAP);
    // Only REQUIRED changes the m= profile. Without SDES it is UDP/TLS/RTP/SAVP. With SDES it is
    // SAVP when the options require it, otherwise plain AVP.
    if (policy == TlcMedium::POLICY_REQUIRED)
        plan.actual = !sdesRequired ? SDPPROFILE_UDP_TLS_RTP_SAVP
                                    : ((options & SDPCAPNEG_SAVP_REQUIRED) ? SDPPROFILE_RTP_SAVP : SDPPROFILE_RTP_AVP);
    auto& p = plan.potentials;
    switch (policy) {
    case TlcMedium::POLICY_DISABLED:
        if (plan.avpfOffered) p = {SDPPROFILE_RTP_AVPF};
        break;
    case TlcMedium::POLICY_ENABLED:
        // For example, ENABLED with AVPF planned gives pcfg 1 as DTLS with feedback, pcfg 2 as
        // DTLS alone and pcfg 3 as AVPF alone, while the m= line stays RTP/AVP.
        p = plan.avpfOffered ? std::vector<int>{SDPPROFILE_UDP_TLS_RTP_SAVPF, SDPPROFILE_UDP_TLS_RTP_SAVP,
                                                 SDPPROFILE_RTP_AVPF}
                             : std::vector<int>{SDPPROFILE_UDP_TLS_RTP_SAVP};
        break;
    case TlcMedium::POLICY_REQUIRED:
        if (sdesRequired)
            p = plan.avpfOffered ? std::vector<int>{SDPPROFILE_UDP_TLS_RTP_SAVPF, SDPPROFILE_UDP_TLS_RTP_SAVP,
                                                     SDPPROFILE_RTP_SAVPF}
                                 : std::vector<int>{SDPPROFILE_UDP_TLS_RTP_SAVP};
        else if (plan.avpfOffered)
            p = {SDPPROFILE_UDP_TLS_RTP_SAVPF};
        break;
    default: break;
    }
    return plan;
}

// The DTLS setup and fingerprint lines; their acap numbers (0 when plain).
void addSetupAndFingerprint(SDPDescSession* d, int index, TlcMediumSDP* m, int flags, bool asAcap, int acaps[2]) {
    // Stays empty outside local offers and answers, and an empty value writes no line.
    std::string setup;
    if ((flags & SDPDESC_LOCAL) && (flags & SDPDESC_OFFER))
        setup = "actpass";
    else if ((flags & SDPDESC_LOCAL) && (flags & SDPDESC_ANSWER))
        setup = TlcMediumSDP::getSetupName(m->getLocalSetupRole());
    const std::string values[2] = {setup, m->getLocalFingerprint()};
    const char* names[2] = {"setup", "fingerprint"};
    // As attribute capabilities they are found among those only, as plain
    // lines among the plain ones.
    auto find = [&](int level, const char* name) -> UniRef<SDPFieldA> {
        // A plain look-up goes through getAttribute, which skips attribute capabilities.
        if (!asAcap) return UniRef<SDPFieldA>(d->getAttribute(level, name));
        // Scans the level's lines from its first one and stops at the first line of another
        // medium, because lines are kept grouped by medium.
        for (int k = d->indexOfMedium(level); k >= 0 && k < d->getFieldCount(); ++k) {
            UniRef<SDPField> f(d->getFieldAt(k));
            if (f->getMediaIndex() != level) break;
            auto* a = f->getType() == SDPFIELD_A ? static_cast<SDPFieldA*>(f.get()) : nullptr;
            if (a && a->getAcapIndex() > 0 && a->getName().equalsIgnoreCase(name)) return UniRef<SDPFieldA>::retain(a);
        }
        return nullptr;
    };
    for (int k = 0; k < 2; ++k) {
        acaps[k] = 0;
        if (values[k].empty()) continue;
        // The session level is tried first, so that media with the same value share one line
        // there.
        UniRef<SDPFieldA> line = find(0, names[k]);
        // A session line with another value is not this medium's. The section's own line is used
        // instead, and a new one is added when there is none.
        if (line && line->getValue() != values[k].c_str()) {
            line.reset();
            if (UniRef<SDPFieldA> own = find(index, names[k]); own) line = own;
        } else if (!line) {
            line = find(index, names[k]);
        }
        if (!line) {
            // A new line goes to the session level only when that level has none of the name yet.
            // For example, the first medium's fingerprint goes to the session, and a second medium
            // with a different fingerprint gets a line in its own section.
            const bool session = !find(0, names[k]);
            line = newAttribute(session ? 0 : index, names[k], values[k]);
            // Capability numbers come from the description's counter, so they keep rising across
            // sections.
            if (asAcap) line->setAcapIndex(d->takeNextCapabilityNumber());
            d->addField(line.get());
        }
        // For a plain line the acap number is 0, and the pcfg builder skips zero entries.
        acaps[k] = line->getAcapIndex();
    }
}

}  // namespace

// Same class, encoding name and clock rate. An H.264 receiver of
// packetization mode 1 takes a mode 0 stream too (its single NAL units are
// a part of mode 1), and the two must share a profile when both name one.
bool SDPDescSession::answersFormat(const Capability* mine, const Capability* offered) {
    const int32_t cls = mine->getClass();
    if (cls != offered->getClass()) return false;
    // One class may have several names (H263 and H263-1998).
    if (!mine->getSdpEncodingName().equalsIgnoreCase(offered->getEncodingName().c_str())) return false;
    const int mineClock = mine->getClockRate(), offeredClock = offered->getClockRate();
    // A clock rate of 0 or less on either side counts as unknown and matches anything.
    if (mineClock > 0 && offeredClock > 0 && mineClock != offeredClock) return false;
    if (cls != CAPCLASS_H264) return true;
    const auto* a = static_cast<const CapabilityVideoH264*>(mine);
    const auto* b = static_cast<const CapabilityVideoH264*>(offered);
    const int modeA = a->getPacketizationModeOrZero(), modeB = b->getPacketizationModeOrZero();
    // The mode pairs accepted are equal modes, or our 1 with an offered 0. Our 0 against an
    // offered 1 is refused.
    if (modeA != modeB && !(modeA == 1 && modeB == 0)) return false;
    if (a->getVariant() != b->getVariant()) return false;
    const int profileA = a->getProfile(), profileB = b->getProfile();
    // Profiles are compared as masks: they match when they share a bit, or when either side names
    // no profile.
    return profileA <= 0 || profileB <= 0 || (profileA & profileB) != 0;
}

bool SDPDescSession::mergeMediaFromCapDescriptors(TlcMediumSDP* m, bool omitMaxBitrate, int index, int flags) {
    if (!m) return false;
    const bool local = flags & SDPDESC_LOCAL;
    const bool offer = flags & SDPDESC_OFFER;
    const bool localOffer = local && offer, localAnswer = local && (flags & SDPDESC_ANSWER);
    UniRef<CapSet> in = m->getInputCapSet();
    // With no input capabilities, no section is written or changed. The DTLS negotiator is
    // dropped, and the capability set is still reported as accepted.
    if (!in || in->getCount() == 0) {
        m->destroyDtlsNegotiator(offer ? "Creating SDP offer" : "Creating SDP answer");
        m->checkNegotiationComplete(TlcMedium::ELEM_CAPSET_IN, 0, 0);
        return true;
    }
    const std::string name = m->getName();
    UniRef<RtpSession> session = m->getSession();

    // Port.
    // A section this side refused is answered with port 0 as well, so the
    // peer sees the refusal (RFC 3264) instead of an inactive stream.
    int port = 0;
    // In an offer, and in an answer to a live offered stream, the port is our local RTP port, with
    // a negative answer clamped to 0.
    if (!(localAnswer && (m->getRemotePort() <= 0 || m->getSdpState() == TlcMediumSDP::SDPSTATE_REFUSED))) port = std::max(0, TlcMediumUdp::getLocalRtpPort(session.get()));

    // Direction, seen from the local side.
    const uint32_t proposed = m->getProposedDirection();
    // Only the two transmit/receive bits are kept. A pending proposal takes precedence over the
    // current direction.
    uint32_t dir = (proposed != TlcNegotiableMediumState::kDirUnset ? proposed : m->getDirection()) & 3;
    if (local) {
        UniRef<TlcCall> call = m->getCall();
        // While the peer is held, we do not ask to receive.
        if (call && call->isRemoteOnHold()) dir &= ~TLC_MEDIUM_DIR_RX;
        if (localAnswer) {
            // An answer may not go beyond the mirror of the offer. A peer that only receives sends
            // nothing to us, so our receive bit is cleared. An inactive or unknown remote
            // direction gives 0.
            switch (m->getRemoteDirection()) {
            case SDPDIR_RECVONLY: dir &= ~TLC_MEDIUM_DIR_RX; break;
            case SDPDIR_SENDONLY: dir &= ~TLC_MEDIUM_DIR_TX; break;
            case SDPDIR_SENDRECV: break;
            default: dir = 0; break;
            }
        }
    } else {
        // A remote description is written from the peer's side, so the two bits trade places: 1
        // becomes 2, 2 becomes 1, and 3 and 0 stay as they are.
        dir = ((dir & 1) << 1) | ((dir & 2) >> 1);
    }
    const int sdpDirection = dir == 3 ? SDPDIR_SENDRECV
                           : dir == TLC_MEDIUM_DIR_RX ? SDPDIR_RECVONLY
                           : dir == TLC_MEDIUM_DIR_TX ? SDPDIR_SENDONLY
                                                      : SDPDIR_INACTIVE;

    // The m= line.
    const char* mediaName = getMediaTypeName(m->getType());
    SDPFieldM* mline = nullptr;
    if (index == -1) {
        // Medium indexes start at 1, after the session level at 0, so the next free index is the
        // m= count plus one.
        index = countMedia() + 1;
        UniRef<SDPFieldM> line(new SDPFieldM(index));
        line->setMedia(mediaName);
        line->setPort(port, 1);
        line->setProtocol(m->getTransportProfileName());
        if (!addField(line.get()))
            sdpLog()->error("SDPDescSession::mergeMediaFromCapDescriptors(): Failed to add new medium.");
        // If the line could not be added this is null, and the method returns true below without
        // binding the medium to an index.
        mline = static_cast<SDPFieldM*>(mLineOf(index));
    } else {
        mline = static_cast<SDPFieldM*>(mLineOf(index));
        if (!mline) return false;
        const UniStr media = mline->getMedia();
        // An H.239 medium can only take over a video or control section. Any other section makes
        // the call return false before anything is written.
        if (m->getType() == TlcMedium::VIDEO_H239 && !media.equalsIgnoreCase("video") &&
            !media.equalsIgnoreCase("control"))
            return false;
        mline->setProtocol(m->getTransportProfileName());
        // The port is rewritten even when it is unchanged, as long as its text is empty.
        if (mline->getPort() != port || mline->getPortText().isEmpty()) mline->setPort(port, 1);
    }
    if (!mline) return true;
    m->setMediumIndex(index);

    // The formats, in our order. An offer lists our own; an answer only
    // formats of the offer, by the offer's payload type numbers (RFC 3264),
    // each offered format answered once.
    const UniStr kept = mline->getFormats();
    std::vector<Listed> formats;
    UniRef<CapSet> offeredSet = localAnswer ? m->getOutputCapSet() : UniRef<CapSet>();
    // One flag per offered format, so that each offered format is answered by at most one of ours.
    std::vector<bool> taken(offeredSet ? static_cast<size_t>(offeredSet->getCount()) : 0u, false);
    auto listed = [&](int pt) {
        return std::any_of(formats.begin(), formats.end(), [pt](const Listed& l) { return l.pt == pt; });
    };
    // Our capabilities are walked in our order, and that order becomes the order of the m= format
    // list.
    for (int i = 0; i < in->getCount(); ++i) {
        Capability* cap = in->getAt(i);
        const int32_t cls = cap->getClass();
        if (cap->getMediaType() == CAPMEDIA_VIDEO) {
            const auto* video = dynamic_cast<const CapabilityVideo*>(cap);
            // H.239 role 2 capabilities never get a format.
            if (video && video->getH239Roles() == 2) {
                sdpLog()->warn("%s: Skipping H.239 ROLE LIVE capability %s.", name.c_str(), cap->toString().c_str());
                continue;
            }
        }
        if (localAnswer) {
            int match = -1;
            // Picks the first offered format that is not yet answered, whose payload type lies in
            // 0–127 and is not yet listed, and that answersFormat accepts. Our capability is
            // dropped when there is none.
            for (int j = 0; j < static_cast<int>(taken.size()) && match < 0; ++j) {
                const Capability* offered = offeredSet->getAt(j);
                const int pt = offered->getPayloadType();
                if (!taken[j] && pt >= 0 && pt < 128 && !listed(pt) && answersFormat(cap, offered)) match = j;
            }
            if (match < 0) continue;
            taken[match] = true;
            const Capability* offered = offeredSet->getAt(match);
            const int pt = offered->getPayloadType();
            // The receive path finds our capability by the number the peer
            // sends with.
            if (cap->getPayloadType() != pt) m->setInputPayloadType(cap, pt);
            UniRef<Capability> written(cap->clone());
            // Only H.264 is narrowed to the offer. Other classes are written from our capability
            // as it stands.
            if (cls == CAPCLASS_H264) written->intersect(offered, 0);
            formats.push_back({cap, pt, written, offered->getEncodingName()});
            continue;
        }
        int pt = cap->getPayloadType();
        // A capability without a payload type gets its class default, which is stored on the
        // medium so that the receive path knows it.
        if (pt < 0) {
            pt = Capability::getDefaultPayloadType(cap);
            if (pt >= 0) m->setInputPayloadType(cap, pt);
        }
        const bool valid = pt >= 0 && pt < 128;
        if (!valid) pt = 127;
        // Two capabilities with the same payload type are listed once, and the earlier one wins.
        if (listed(pt)) continue;
        bool skip = false;
        // Several G.722.1 capabilities are all listed, as each stands for its own bitrate.
        if (cls != CAPCLASS_G7221 && cls != CAPCLASS_G7221C)
            for (int j = 0; j < in->getCount() && !skip; ++j) {
                const Capability* other = in->getAt(j);
                if (j == i || other->getClass() != cls) continue;
                if (cls == CAPCLASS_G729 && g729Rank(cap) < g729Rank(other)) {
                    sdpLog()->warn("%s: Skipping capability %s (better annexes found).", name.c_str(),
                                   cap->toString().c_str());
                    skip = true;
                    break;
                }
                const int otherPt = other->getPayloadType();
                // Two capabilities of one class that both use dynamic types (above 95), or share a
                // type, compete. The one with the lower maximum bitrate is dropped, and on a tie
                // both stay. For example, H.263 at 3840 and at 7680 keeps only the 7680 one.
                if (((pt > 95 && otherPt > 95) || pt == otherPt) && cap->getMaxBitrate() < other->getMaxBitrate()) {
                    sdpLog()->warn("%s: Skipping capability %s (better bitrate found).", name.c_str(),
                                   cap->toString().c_str());
                    skip = true;
                }
            }
        if (skip) continue;
        formats.push_back({cap, valid ? pt : -1, UniRef<Capability>::retain(cap), UniStr()});
    }
    // An answer with no format in common refuses the stream instead of writing an empty section.
    if (localAnswer && formats.empty()) {
        // No format in common: the stream is refused, with port 0 and a
        // format of the offer (an m= line needs one).
        if (!kept.isEmpty()) mline->setFormats(kept);
        mline->setPort(0, 1);
        m->setSdpState(TlcMediumSDP::SDPSTATE_REFUSED);
        m->setDirection(TLC_MEDIUM_DIR_DISABLED);
        m->applyOutputCapability(nullptr);
        UniRef<CapSet> none(new CapSet());
        m->setOutputCapSet(none.get());
        sdpLog()->info("%s: No offered format in common, refusing the stream.", name.c_str());
        // The refusal fulfils a pending direction proposal only if that proposal was to disable or
        // deactivate the medium.
        int accepted = TlcMedium::ELEM_CAPSET_IN, failed = 0;
        if (proposed != TlcNegotiableMediumState::kDirUnset)
            (proposed == TLC_MEDIUM_DIR_DISABLED || proposed == TLC_MEDIUM_DIR_INACTIVE ? accepted : failed) |=
                TlcMedium::ELEM_DIRECTION;
        m->checkNegotiationComplete(accepted, failed, 0);
        return true;
    }
    // Runs only when some offered format was left unanswered. The output set is narrowed to the
    // answered ones, in offer order.
    if (localAnswer && std::find(taken.begin(), taken.end(), false) != taken.end()) {
        // We send only what the answer agreed: the offered formats it left
        // out are no longer the peer's for us.
        UniRef<CapSet> agreed(new CapSet());
        for (size_t j = 0; j < taken.size(); ++j)
            if (taken[j]) agreed->add(offeredSet->getAt(static_cast<int>(j)));
        m->setOutputCapSet(agreed.get());
    }
    // Always rewritten. SDPDIR_SENDRECV leaves the section with no direction attribute.
    setDirection(index, sdpDirection);
    if (!m->getLabel().empty()) addField(newAttribute(index, "label", m->getLabel()).get());

    // Feedback this description offers.
    int offered = 0;
    bool rsizeWanted = false;
    int ownFeedback = 0;
    // The union of the feedback flags across all our formats. Its RSIZE bit decides rtcp-rsize.
    for (int i = 0; i < in->getCount(); ++i) ownFeedback |= static_cast<int>(in->getAt(i)->getRtcpFlags());
    if (localOffer) {
        offered = kOfferedFeedback;
        rsizeWanted = (ownFeedback & SDPFB_RSIZE) != 0;
    } else if (localAnswer) {
        int remote = 0;
        // The loop stops early once the offer carries every kind we can write.
        if (offeredSet)
            for (int i = 0; i < offeredSet->getCount() && (remote & kOfferedFeedback) != kOfferedFeedback; ++i)
                remote |= static_cast<int>(offeredSet->getAt(i)->getRtcpFlags());
        offered = remote & kOfferedFeedback;
        // An answer carries rtcp-rsize only when the offer asked for it and our capabilities allow
        // it.
        rsizeWanted = (remote & SDPFB_RSIZE) && (ownFeedback & SDPFB_RSIZE);
    }
    // Feedback lines from an earlier description of the section are removed so the lines below do
    // not duplicate them.
    removeRtcpFeedback(index);

    // The m= format list and each format's lines.
    std::vector<int> listedKinds[6];
    std::string formatList;
    for (const Listed& l : formats) {
        const Capability* cap = l.written.get();
        const int32_t cls = cap->getClass();
        const bool valid = l.pt >= 0;
        const int pt = valid ? l.pt : 127;
        const std::string ptText = std::to_string(pt);
        // Our own capability's flags select the kinds, limited to those this description may
        // carry.
        const int kinds = offered & static_cast<int>(l.cap->getRtcpFlags());
        for (int k = 0; k < 6; ++k)
            if (kinds & kFeedbackKinds[k].bit) listedKinds[k].push_back(pt);
        // An invalid payload type still appears in the m= line as 127.
        formatList += (formatList.empty() ? "" : " ") + ptText;
        if (!valid) continue;
        UniRef<SDPFieldA_rtpmap> rtpmap(new SDPFieldA_rtpmap(index));
        rtpmap->fillFromCapability(cap);
        rtpmap->setPayloadType(ptText.c_str());
        // An answer names the format as the offer did, such as H263-1998 where our class also has
        // another name.
        if (!l.encoding.isEmpty()) rtpmap->setEncodingName(l.encoding);
        // Opus is always described with 2 channels in its rtpmap.
        if (cls == CAPCLASS_OPUS) rtpmap->setEncodingParams("2");
        addField(rtpmap.get());
        std::string params;
        switch (cls) {
        case CAPCLASS_UI_RFC2833: params = "0-16"; break;
        case CAPCLASS_G729:
            params = static_cast<const CapabilityAudioG729*>(cap)->getAnnexB() ? "annexb=yes" : "annexb=no";
            break;
        case CAPCLASS_G7221:
        // The capability's maximum bitrate is multiplied by 100, so 240 is written as
        // bitrate=24000.
        case CAPCLASS_G7221C: params = "bitrate=" + std::to_string(cap->getMaxBitrate() * 100); break;
        case CAPCLASS_H261:
        case CAPCLASS_H263: {
            SDPVideoFormatH26x format;
            format.fillFromCapability(cap);
            params = format.getParamsText().c_str();
            break;
        }
        case CAPCLASS_H264: params = h264Params(static_cast<const CapabilityVideoH264*>(cap), omitMaxBitrate); break;
        case CAPCLASS_RTVIDEO:
            // RtVideo writes its formats as an x-caps attribute and gets no fmtp line.
            addField(newAttribute(index, "x-caps", xcaps(static_cast<const CapabilityVideoRtVideo*>(cap), pt)).get());
            break;
        default: break;
        }
        if (!params.empty()) {
            UniRef<SDPFieldA_fmtp> fmtp(new SDPFieldA_fmtp(index));
            fmtp->setFormat(ptText.c_str());
            fmtp->setParams(params.c_str());
            addField(fmtp.get());
        }
    }
    // If no format was listed, the previous format list stays.
    mline->setFormats(formatList.empty() ? kept : UniStr(formatList.c_str()));
    // When a kind is on this many formats, a single "*" line stands for all of them.
    const int added = static_cast<int>(formats.size());

    // Security of an answer.
    const int policy = m->getEncryptionPolicy();
    const bool encrypting = policy == TlcMedium::POLICY_ENABLED || policy == TlcMedium::POLICY_REQUIRED;
    int dtlsAcaps[2] = {0, 0};
    // Answers only. A DTLS transport writes plain setup and fingerprint lines; otherwise
    // encryption goes through SDES.
    if (localAnswer) {
        // The check applies to the medium's current transport profile, set when the offer was
        // processed.
        if (isDtlsProfile(m->getTransportProfile())) {
            addSetupAndFingerprint(this, index, m, flags, false, dtlsAcaps);
        } else if (encrypting && !m->processSdes(this, flags)) {
            m->onCryptoSuiteChanged(1, 1, SDPKX_NONE);
        }
        if (!m->getAcfg().empty()) addField(newAttribute(index, "acfg", m->getAcfg()).get());
    }

    // The capability-negotiation plan of an offer.
    bool feedbackListed = false;
    for (int k = 0; k < 6; ++k)
        if ((kFeedbackKinds[k].bit & kRsizeKinds) && !listedKinds[k].empty()) feedbackListed = true;
    // By default the current profile stays and no pcfg lines are written. A new plan is only made
    // for a first offer, or when a new DTLS negotiator was created.
    Plan plan;
    plan.actual = m->getTransportProfile();
    if (localOffer) {
        const bool created = m->initDtlsNegotiator("Processing local SDP offer");
        if ((flags & SDPDESC_FIRST) || created)
            plan = planPotentialConfigurations(policy, m->getCapNegOptions(), feedbackListed, m->isSdesAllowed());
        // The union of every DTLS profile on the m= line or among the potentials. It is recorded
        // on the medium and decides whether setup and fingerprint are written.
        int dtls = isDtlsProfile(plan.actual) ? plan.actual : 0;
        for (int p : plan.potentials)
            if (isDtlsProfile(p)) dtls |= p;
        m->setOfferedDtlsProfiles(dtls);
        if (dtls) addSetupAndFingerprint(this, index, m, flags, plan.dtlsAsAcap, dtlsAcaps);
    }

    // Feedback lines.
    std::vector<int> feedbackAcaps;
    // When AVPF is offered as a potential configuration, the feedback lines become capabilities.
    // The m= profile then carries no feedback in force.
    const bool fbAsAcap = localOffer && plan.avpfOffered && !plan.potentials.empty();
    auto addFeedback = [&](UniRef<SDPFieldA> line) {
        if (fbAsAcap) {
            line->setAcapIndex(takeNextCapabilityNumber());
            feedbackAcaps.push_back(line->getAcapIndex());
        }
        addField(line.get());
    };
    for (int k = 0; k < 6; ++k) {
        if (listedKinds[k].empty()) continue;
        const FeedbackKind& kind = kFeedbackKinds[k];
        const std::string tail = std::string(" ") + kind.type + (*kind.params ? std::string(" ") + kind.params : "");
        // For example, with formats 96, 97 and 0 and nack on 96 and 97 only, this writes
        // "rtcp-fb:96 nack" and "rtcp-fb:97 nack". With nack on all three it writes one "rtcp-fb:*
        // nack".
        if (static_cast<int>(listedKinds[k].size()) == added)
            addFeedback(newAttribute(index, "rtcp-fb", "*" + tail));
        else
            for (int pt : listedKinds[k]) addFeedback(newAttribute(index, "rtcp-fb", std::to_string(pt) + tail));
    }
    // rtcp-rsize needs at least one kind from kRsizeKinds among the lines, and it becomes a
    // capability together with them.
    if (rsizeWanted && feedbackListed) addFeedback(newAttribute(index, "rtcp-rsize", ""));

    if (localAnswer) {
        int accepted = TlcMedium::ELEM_CAPSET_IN, failed = 0;
        // A direction proposal counts as accepted only when the direction the answer settled on
        // equals it.
        if (proposed != TlcNegotiableMediumState::kDirUnset) (proposed == dir ? accepted : failed) |= TlcMedium::ELEM_DIRECTION;
        m->checkNegotiationComplete(accepted, failed, 0);
        // A live answer starts the DTLS handshake. A port of 0 disables the section instead.
        if (port > 0)
            m->startDtlsHandshake();
        else
            disableMedium(index);
    }

    if (localOffer) {
        // SDES lines of an offer are added after the DTLS lines and the feedback lines.
        if (encrypting) m->processSdes(this, flags);
        mline->setProtocol(TlcMediumSDP::getProfileName(plan.actual));
        if (!plan.potentials.empty()) {
            // One tcap at session level, numbered from 1, is shared by every section. A later
            // section adds only the profiles the tcap still lacks.
            UniRef<SDPFieldA_tcap> tcap(getTcapByNumber(1));
            if (!tcap) {
                tcap = UniRef<SDPFieldA_tcap>(new SDPFieldA_tcap(0));
                tcap->setFirstNumber(1);
                for (int p : plan.potentials) tcap->addProtocol(TlcMediumSDP::getProfileName(p));
                addField(tcap.get());
            }
            // pcfg numbers start at 1 in each section, in the order of plan.potentials.
            int k = 1;
            for (int p : plan.potentials) {
                const char* profile = TlcMediumSDP::getProfileName(p);
                if (tcap->findProtocol(profile) < 0) tcap->addProtocol(profile);
                // t= names the profile's place in the tcap list, as findProtocol gives it.
                std::string value = std::to_string(k++) + " t=" + std::to_string(tcap->findProtocol(profile));
                std::vector<int> attrs;
                // DTLS configurations turn on the setup and fingerprint capabilities, and AVPF
                // ones the feedback capabilities. For example, acaps 1 and 2 for DTLS and 3 and 4
                // for feedback give "a=1,2,3,4" to SAVPF over DTLS, "a=1,2" to SAVP and "a=3,4" to
                // AVPF.
                if (isDtlsProfile(p) && plan.dtlsAsAcap)
                    for (int a : dtlsAcaps)
                        if (a > 0) attrs.push_back(a);
                if (isAvpfProfile(p) && plan.avpfOffered) attrs.insert(attrs.end(), feedbackAcaps.begin(), feedbackAcaps.end());
                for (size_t a = 0; a < attrs.size(); ++a) value += (a == 0 ? " a=" : ",") + std::to_string(attrs[a]);
                addField(newAttribute(index, "pcfg", value).get());
            }
        }
    }
    return true;
}
