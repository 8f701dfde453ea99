/*
 * Chooses the remote capabilities to send with and builds the local receive descriptors.
 * negotiateOutput caps the bandwidth at the remote maximum and then tries codecs in fixed orders,
 * either audio only or audio paired with the H.264, H.263, H.261 ladder. Each attempt goes through
 * tryClasses, which checks the transmit mask before matchOutChannelCaps scans the remote
 * descriptors for the first one that fits. matchH239 runs a separate scan for presentation video
 * with the H.239 masks set beforehand. createLocalCapDescriptors builds one flat descriptor of
 * alternative sets from the receive masks, formats and input bandwidth, using createLocalCap and
 * buildLocalCap.
 */
#include "telephony/capabilities/Negotiator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "telephony/capabilities/CapabilityAudioAMR.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/capabilities/CapabilityAudioG7231.h"
#include "telephony/capabilities/CapabilityAudioG728.h"
#include "telephony/capabilities/CapabilityAudioG729.h"
#include "telephony/capabilities/CapabilityAudioOpus.h"
#include "telephony/capabilities/CapabilityData.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/capabilities/CapabilityVideoVP8.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

constexpr int32_t kH264 = CAPCLASS_H264;
constexpr int32_t kH263 = CAPCLASS_H263;
constexpr int32_t kH261 = CAPCLASS_H261;
// Each audio class is paired with these video classes in this order, so H.264 is tried before
// H.263 and H.263 before H.261.
constexpr int32_t kVideoLadder[] = {kH264, kH263, kH261};

// What a remote video capability leaves for the audio beside it.
constexpr int kMinVideoBandwidth = 80;
// Below this remote video bitrate a 64 kbit/s audio channel costs too much.
constexpr int kHighRateAudioVideoMin = 3200;

// Out pointers may be null for a media type the caller does not want, and only non-null ones are
// reset.
void clear(Capability** out) {
    if (out) *out = nullptr;
}

const char* text(const UniStr& s) { return s.c_str(); }

bool isH264WithoutProfile(const Capability* c) {
    const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(c);
    return h264 && h264->getProfile() < 1;
}

// This cast is valid only for H.264, and both callers reach it only after isH264WithoutProfile
// returned true.
int h264Profile(const Capability* c) { return static_cast<const CapabilityVideoH264*>(c)->getProfile(); }

// Calls f(set index, capability index, capability) for every capability of
// the descriptor, in order.
template <class F>
void forEachCapability(const CapDesc* desc, F&& f) {
    for (int s = 0; s < desc->getCount(); ++s) {
        const CapSet* set = desc->getAt(s);
        for (int i = 0; i < set->getCount(); ++i) f(s, i, set->getAt(i));
    }
}

const CapabilityVideoH263* asH263(const Capability* c) { return dynamic_cast<const CapabilityVideoH263*>(c); }

// A later H.263 replaces a chosen one with a higher level, or an equal
// level and more annexes.
bool isBetterH263(const Capability* candidate, const Capability* chosen) {
    const auto* a = asH263(candidate);
    const auto* b = asH263(chosen);
    if (!a || !b) return false;
    // A level 2 candidate beats a level 1 choice. At equal levels, annex text "DF" (length 2)
    // beats "D" (length 1). If either side is not H.263, the candidate never wins.
    if (b->getLevel() < a->getLevel()) return true;
    return b->getLevel() == a->getLevel() && b->getAnnexes().length() < a->getAnnexes().length();
}

}  // namespace

// The initial totals are kept apart so that limitTotalOutputBW can never raise the output above
// the value given here. The H.239 masks and minimum format are not set by the constructor; they
// come from setH239ReceiveParameters and setH239TransmitParameters.
Negotiator::Negotiator(int endpointType, int protocol, int totalInputBW, int totalOutputBW, int32_t capClassesRx,
                       int32_t capClassesTx, uint32_t negFlags, int32_t videoFormatsRx, int32_t videoFormatsTx)
    : m_initialTotalInputBW(totalInputBW),
      m_initialTotalOutputBW(totalOutputBW),
      m_totalInputBW(totalInputBW),
      m_totalOutputBW(totalOutputBW),
      m_capClassesRx(capClassesRx),
      m_capClassesTx(capClassesTx),
      m_negFlags(negFlags),
      m_videoFormatsRx(videoFormatsRx),
      m_videoFormatsTx(videoFormatsTx),
      m_endpointType(endpointType),
      m_protocol(protocol),
      m_log(UniLogger::getLogger("libbranteltlc.Negotiator")) {
    m_log->info("Negotiator CREATED (TotalInputBW=%dHbps, TotalOutputBW=%dHbps).", totalInputBW, totalOutputBW);
    m_log->info("  capClassesRx=$%08x videoFormatsRx=$%08x", static_cast<unsigned>(capClassesRx),
                static_cast<unsigned>(videoFormatsRx));
    m_log->info("  capClassesTx=$%08x videoFormatsTx=$%08x", static_cast<unsigned>(capClassesTx),
                static_cast<unsigned>(videoFormatsTx));
    m_log->info("  negFlags=$%08x", negFlags);
}

Negotiator::~Negotiator() { m_log->info("Negotiator DESTROYED."); }

void Negotiator::setTotalInputBW(int bw) {
    m_log->info("Setting totalInputBW=%dHbps", bw);
    m_totalInputBW = bw;
}

void Negotiator::setTotalOutputBW(int bw) {
    m_log->info("Setting totalOutputBW=%dHbps", bw);
    m_totalOutputBW = bw;
}

// Example: with an initial total of 3840, bw 5000 gives 3840 and bw 1000 gives 1000.
void Negotiator::limitTotalOutputBW(int bw) { setTotalOutputBW(std::min(bw, m_initialTotalOutputBW)); }

// Each query tests the class mask against all classes of one media type. The H.239 queries use the
// H.239 masks instead of the main ones.
bool Negotiator::canSendAudio() const { return m_capClassesTx & Capability::getClassMaskForMediaType(CAPMEDIA_AUDIO); }
bool Negotiator::canSendVideo() const { return m_capClassesTx & Capability::getClassMaskForMediaType(CAPMEDIA_VIDEO); }
bool Negotiator::canSendH239Video() const {
    return m_capClassesTxH239 & Capability::getClassMaskForMediaType(CAPMEDIA_VIDEO);
}
bool Negotiator::canSendData() const { return m_capClassesTx & Capability::getClassMaskForMediaType(CAPMEDIA_DATA); }
bool Negotiator::canReceiveAudio() const {
    return m_capClassesRx & Capability::getClassMaskForMediaType(CAPMEDIA_AUDIO);
}
bool Negotiator::canReceiveVideo() const {
    return m_capClassesRx & Capability::getClassMaskForMediaType(CAPMEDIA_VIDEO);
}
bool Negotiator::canReceiveH239Video() const {
    return m_capClassesRxH239 & Capability::getClassMaskForMediaType(CAPMEDIA_VIDEO);
}
bool Negotiator::canReceiveData() const { return m_capClassesRx & Capability::getClassMaskForMediaType(CAPMEDIA_DATA); }

void Negotiator::setH239ReceiveParameters(int32_t classes, int32_t formats) {
    m_capClassesRxH239 = classes;
    m_videoFormatsRxH239 = formats;
    m_log->info("Setting H.239 RX params: capClassesRxH239=$%08x videoFormatsRxH239=$%08x",
                static_cast<unsigned>(classes), static_cast<unsigned>(formats));
}

void Negotiator::setH239TransmitParameters(int32_t classes, int32_t minFormat) {
    m_capClassesTxH239 = classes;
    m_minVideoFormatTxH239 = minFormat;
    m_log->info("Setting H.239 TX params: capClassesTxH239=$%08x minVideoFormatTxH239=$%08x",
                static_cast<unsigned>(classes), static_cast<unsigned>(minFormat));
}

// Only indices 0 to 2 exist; other indices are ignored here and read back as -1.
void Negotiator::setEngineValue(int index, int value) {
    if (index >= 0 && index < 3) m_engineValues[index] = value;
}

int Negotiator::getEngineValue(int index) const { return index >= 0 && index < 3 ? m_engineValues[index] : -1; }

// --- Output negotiation ----------------------------------------------------

bool Negotiator::tryClasses(const CapDescriptors* remote, int32_t classes, Capability** audioOut,
                            Capability** videoOut, Capability** dataOut) {
    // Every requested class must be sendable, so a mask with even one class missing from the
    // transmit mask is refused without a scan.
    if ((classes & m_capClassesTx) != classes) return false;
    return matchOutChannelCaps(remote, classes, m_videoFormatsTx, audioOut, videoOut, dataOut);
}

bool Negotiator::negotiateAudioOnly(const CapDescriptors* remote, int available, Capability** audioOut,
                                    Capability** videoOut, Capability** dataOut) {
    m_log->info("Negotiating audio only.");
    // When the endpoint type equals TLC_PROTOCOL_H323, G.722.1 needs 400 and G.722 or G.711 needs
    // 750; otherwise the figures are 240 and 640.
    const bool h323 = m_endpointType == TLC_PROTOCOL_H323;
    const int t1 = h323 ? 400 : 240;
    const int t2 = h323 ? 750 : 640;
    auto tryAlone = [&](int32_t cls) { return tryClasses(remote, cls, audioOut, videoOut, dataOut); };
    // Each needs enough bandwidth for the codec and its packet overhead.
    auto tryAbove = [&](int32_t cls, int threshold, const char* codec) {
        if (available < threshold) {
            m_log->info("Not enough output bandwidth for %s + overhead (available=%dHbps).", codec, available);
            return false;
        }
        return tryAlone(cls);
    };
    // Order: Opus, G.722.1C, G.722.1, AMR, G.729, G.728, G.722, G.711, G.723.1, and the first
    // class that matches alone ends the search. Example: with 500 available outside H.323,
    // G.722.1C is tried but G.722 and G.711 are refused.
    return tryAlone(CAPCLASS_OPUS) || tryAbove(CAPCLASS_G7221C, t1, "G.722.1C") ||
           tryAbove(CAPCLASS_G7221, t1, "G.722.1") || tryAlone(CAPCLASS_AMR) || tryAlone(CAPCLASS_G729) ||
           tryAlone(CAPCLASS_G728) || tryAbove(CAPCLASS_G722, t2, "G.722") || tryAbove(CAPCLASS_G711U, t2, "G.711") ||
           tryAlone(CAPCLASS_G7231);
}

// The first ladder pair with G.722 or G.711 that matches decides the result. If its video reports
// no maximum (-1), the available bandwidth is used in its place. Below 3200 the result is
// DISCARDED, otherwise MATCHED. FAILED means no pair matched, and a DISCARDED match stays in the
// out pointers until the next attempt clears them.
Negotiator::HighRateResult Negotiator::tryHighRateAudio(const CapDescriptors* remote, int32_t audioClass,
                                                        const char* name, int available, Capability** audioOut,
                                                        Capability** videoOut, Capability** dataOut) {
    m_log->info("Enough output bandwidth (%dHbps) for %s audio + video negotiation.", available,
                audioClass == CAPCLASS_G722 ? "G.722" : "G.711");
    for (int32_t video : kVideoLadder) {
        if (!tryClasses(remote, video | audioClass, audioOut, videoOut, dataOut)) continue;
        if (videoOut && *videoOut) {
            int videoBW = (*videoOut)->getMaxBitrate();
            if (videoBW == -1) videoBW = available;
            // Example: a video maximum of 2000 is discarded, and a maximum of -1 with 5000
            // available passes.
            if (videoBW < kHighRateAudioVideoMin) {
                m_log->info("Remote endpoint max video bandwidth (%dHbps) is too low for a %s audio channel.", videoBW,
                            name);
                m_log->info("Trying first to negotiate a lower bitrate audio encoding.");
                return HighRateResult::DISCARDED;
            }
        }
        return HighRateResult::MATCHED;
    }
    return HighRateResult::FAILED;
}

bool Negotiator::negotiateAudioVideo(const CapDescriptors* remote, int available, Capability** audioOut,
                                     Capability** videoOut, Capability** dataOut) {
    // Each audio class is paired with H.264, H.263 and H.261 in turn, and the first matching pair
    // ends the whole negotiation. G.722.1C and G.722.1 are tried only above 799.
    auto tryPairs = [&](int32_t audio) {
        for (int32_t video : kVideoLadder)
            if (tryClasses(remote, video | audio, audioOut, videoOut, dataOut)) return true;
        return false;
    };
    m_log->info("Enough output bandwidth (%dHbps) for Opus audio + video negotiation.", available);
    if (tryPairs(CAPCLASS_OPUS)) return true;
    if (available > 799) {
        m_log->info("Enough output bandwidth (%dHbps) for G.722.1C audio + video negotiation.", available);
        if (tryPairs(CAPCLASS_G7221C)) return true;
        m_log->info("Enough output bandwidth (%dHbps) for G.722.1 audio + video negotiation.", available);
        if (tryPairs(CAPCLASS_G7221)) return true;
    }
    for (int32_t audio : {CAPCLASS_AMR, CAPCLASS_G729, CAPCLASS_G728})
        if (tryPairs(audio)) return true;

    bool discarded = false;
    // Both high-rate attempts need more than 3839 available, and each applies the 3200 video check
    // of tryHighRateAudio.
    if (available > 3839) {
        HighRateResult r = tryHighRateAudio(remote, CAPCLASS_G722, "G.722", available, audioOut, videoOut, dataOut);
        if (r == HighRateResult::MATCHED) return true;
        discarded = r == HighRateResult::DISCARDED;
    }
    if (available > 3839 || discarded) {
        if (tryHighRateAudio(remote, CAPCLASS_G711U, "G.711", available, audioOut, videoOut, dataOut) ==
            HighRateResult::MATCHED)
            return true;
    }
    // These pairings skip the 3200 check, so a pair discarded above can still be chosen here.
    for (int32_t audio : {CAPCLASS_G7231, CAPCLASS_G722, CAPCLASS_G711U})
        if (tryPairs(audio)) return true;

    m_log->warn("LAST DESPERATE MATCH ATTEMPT WITH ANY SUPPORTED FORMATS:");
    // As a last resort, every sendable class at once is offered, so any audio, video and data that
    // fit can be picked.
    return matchOutChannelCaps(remote, m_capClassesTx, m_videoFormatsTx, audioOut, videoOut, dataOut);
}

bool Negotiator::negotiateOutput(const CapDescriptors* remote, Capability** audioOut, Capability** videoOut,
                                 Capability** dataOut) {
    // dataOut is left to matchOutChannelCaps, which resets it on each attempt.
    clear(audioOut);
    clear(videoOut);
    if (!remote) return false;
    m_log->info("Negotiating output capabilities.");
    int available = getTotalOutputBW();
    int remoteMax = remote->getMaxBandwidth();
    // A negative remote maximum means none was given. Example: a total of 3840 with a remote
    // maximum of 2560 negotiates within 2560.
    if (remoteMax >= 0 && remoteMax < available) {
        m_log->info("Limiting output bandwidth to remote maximum (TotalOutputBW=%dHbps, RemoteMaxBW=%dHbps).",
                    available, remoteMax);
        available = remoteMax;
    }

    bool ok = false;
    // Audio only is tried when the caller wants no video or none can be sent. If it fails, the
    // audio-and-video path still runs, including its final any-class attempt.
    if (audioOut && (!videoOut || !canSendVideo())) {
        ok = negotiateAudioOnly(remote, available, audioOut, videoOut, dataOut);
        if (!ok) m_log->warn("Audio only negotiation failed (check bandwidth).");
    }
    if (!ok) ok = negotiateAudioVideo(remote, available, audioOut, videoOut, dataOut);

    Capability* audio = audioOut ? *audioOut : nullptr;
    Capability* video = videoOut ? *videoOut : nullptr;
    if (ok) {
        m_log->info("NEGOTIATION OK");
        if (audio && m_log->isInfoEnabled()) m_log->info("NEGOTIATED AUDIO = \"%s\"", text(audio->toString(1)));
        if (video && m_log->isInfoEnabled()) m_log->info("NEGOTIATED VIDEO = \"%s\"", text(video->toString(1)));
        // This forces a chosen H.263 to level 1 after the match, and matchOutChannelCaps also
        // stops preferring higher H.263 levels under the same flag.
        if ((m_negFlags & FLAG_H263_BASELINE_OUT) && video)
            if (auto* h263 = dynamic_cast<CapabilityVideoH263*>(video)) h263->setLevel(1);
    } else {
        m_log->error("NEGOTIATION FAILED");
    }
    // Longer G.711 packets than 30 ms add delay that peers handle badly.
    if (auto* g711 = dynamic_cast<CapabilityAudioG711*>(audio); g711 && g711->getPacketTime() > 30)
        g711->setPacketTime(30);
    return ok;
}

UniStr Negotiator::traceText(const Capability* cap) const {
    // The verbose text costs more than the matching: only for a debug trace.
    return m_log->isDebugEnabled() ? cap->toString(1) : UniStr();
}

void Negotiator::logMatch(const Capability* audio, const Capability* video, const Capability* data) const {
    if (audio) m_log->info("  MATCHING AUDIO = \"%s\"", text(audio->toString(1)));
    if (video)
        m_log->info("  MATCHING VIDEO = \"%s\" { %s }", text(video->toString(1)),
                    text(static_cast<const CapabilityVideo*>(video)->getVideoFormatNames()));
    if (data) m_log->info("  MATCHING DATA  = \"%s\"", text(data->toString(1)));
}

bool Negotiator::matchOutChannelCaps(const CapDescriptors* remote, int32_t classMask, int32_t videoFormatMask,
                                     Capability** audioOut, Capability** videoOut, Capability** dataOut) {
    clear(audioOut);
    clear(videoOut);
    clear(dataOut);
    if (!remote) return false;
    m_log->info("matchOutChannelCaps() Invoked with capClassesMask=$%08x videoFormatsMask=$%08x:",
                static_cast<unsigned>(classMask), static_cast<unsigned>(videoFormatMask));
    const int count = remote->getCount();
    if (count == 0) {
        m_log->warn("  MATCHING FAILED.");
        return false;
    }
    Capability* audio = nullptr;
    Capability* video = nullptr;
    Capability* data = nullptr;
    for (int d = 0; d < count; ++d) {
        m_log->debug("  MATCH   Evaluating descriptor %d/%d:", d + 1, count);
        // Bandwidth checks here use getAvailableOutputBW, read once per descriptor, not the
        // remote-limited figure computed by negotiateOutput.
        const int avail = getAvailableOutputBW();
        const CapDesc* desc = remote->getAt(d);
        forEachCapability(desc, [&](int s, int i, Capability* cap) {
            const UniStr verbose = traceText(cap);
            const char* name = verbose.c_str();
            const int32_t cls = cap->getClass();
            const int min = cap->getMinBitrate();
            m_log->debug("  MATCH     Evaluating Capability [%d][%d][%d]: \"%s\" (maxBW=%d)", d, s, i, name,
                         cap->getMaxBitrate());
            // Unknown-class and transmit-only capabilities are dropped before any media-specific
            // test.
            if (cls == 0) {
                m_log->debug("  MATCH       REJECT: reason Capability Unknown");
                return;
            }
            if (cap->getDirection() == CAPDIR_TRANSMIT) {
                m_log->debug("  MATCH       REJECT: reason Capability direction is TRANSMIT only");
                return;
            }
            switch (cap->getMediaType()) {
            case CAPMEDIA_AUDIO: {
                // A media type whose out pointer is null is not collected at all.
                if (!audioOut) break;
                const int max = cap->getMaxBitrate();
                if (!(cls & classMask)) {
                    m_log->debug("  MATCH       REJECT: reason Capability Maskedout");
                } else if (min == -1 || max == -1) {
                    // Audio with an unknown (-1) minimum or maximum is never chosen.
                    m_log->debug("  MATCH       REJECT AUDIO \"%s\": unknown Capability bandwidths", name);
                } else if (avail < min) {
                    m_log->debug("  MATCH       REJECT AUDIO \"%s\": not enough out bandwidth (avail=%d, minreq=%d)",
                                 name, avail, min);
                } else if (videoOut &&
                           (((cls == CAPCLASS_G7221 || cls == CAPCLASS_G7221C) &&
                             ((avail < 800 && min > 239) || (avail < 1600 && min > 319))) ||
                            (cls == CAPCLASS_G7221C && avail < 2560 && min > 479))) {
                    // This applies only when video is also wanted. Example: avail 700 rejects
                    // G.722.1 with a minimum of 240, avail 1200 rejects one with a minimum of 480,
                    // and G.722.1C with a minimum above 479 needs at least 2560.
                    m_log->debug(
                        "  MATCH       REJECT AUDIO \"%s\": not enough out bandwidth for A+V (avail=%d, minreq=%d)",
                        name, avail, min);
                } else if (!audio) {
                    m_log->debug("  MATCH       ACCEPT AUDIO \"%s\"", name);
                    audio = cap;
                } else if (cls == audio->getClass() && (cls == CAPCLASS_G7221 || cls == CAPCLASS_G7221C) &&
                           max > audio->getMaxBitrate()) {
                    // Example: a G.722.1 with a maximum of 320 replaces a kept one of 240. Other
                    // classes never replace the first audio.
                    m_log->debug("  MATCH       ACCEPT (BETTER) AUDIO \"%s\"", name);
                    audio = cap;
                } else {
                    m_log->debug("  MATCH       SKIP (ACCEPTABLE) AUDIO \"%s\"", name);
                }
                break;
            }
            case CAPMEDIA_VIDEO: {
                if (!videoOut) break;
                const auto* v = static_cast<const CapabilityVideo*>(cap);
                const auto* h263 = asH263(cap);
                const UniStr formatNames = m_log->isDebugEnabled() ? v->getVideoFormatNames() : UniStr();
                // Only role -1 counts as main video; any H.239 role leaves the capability to
                // matchH239.
                if (v->getH239Roles() != -1) {
                    m_log->debug("  MATCH       REJECT: reason Capability is H.239");
                } else if (!(cls & classMask)) {
                    m_log->debug("  MATCH       REJECT: reason Capability Maskedout");
                } else if (isH264WithoutProfile(cap)) {
                    m_log->debug("  MATCH       REJECT: reason Capability is H.264 Profile %d", h264Profile(cap));
                } else if ((m_negFlags & FLAG_STRICT_H263) && h263 && m_protocol != TLC_PROTOCOL_H323 &&
                           h263->getLevel() >= 2) {
                    // Strict H.263 rejects level 2 and above, but only when the protocol is not
                    // H.323.
                    m_log->debug(
                        "  MATCH       REJECT: reason Capability is H.263 level %d and using strict H.263 "
                        "baseline nego",
                        h263->getLevel());
                } else if (!(v->getVideoFormats() & videoFormatMask)) {
                    m_log->debug("  MATCH       REJECT: reason Capability video formats mask reject");
                } else if (min != -1 && min > avail) {
                    // Unlike audio, video with an unknown minimum (-1) is never rejected for
                    // bandwidth.
                    m_log->debug("  MATCH       REJECT VIDEO \"%s\": not enough out bandwidth (avail=%d, minreq=%d)",
                                 name, avail, min);
                } else if (!video) {
                    m_log->debug("  MATCH       ACCEPT VIDEO \"%s\" { %s }", name, formatNames.c_str());
                    video = cap;
                } else if (!(m_negFlags & FLAG_H263_BASELINE_OUT) && isBetterH263(cap, video)) {
                    // Under FLAG_H263_BASELINE_OUT the first acceptable video stays; otherwise a
                    // later H.263 with a higher level or more annexes replaces it.
                    m_log->debug("  MATCH       ACCEPT (BETTER) VIDEO \"%s\" { %s }", name,
                                 formatNames.c_str());
                    video = cap;
                } else {
                    m_log->debug("  MATCH       SKIP (ACCEPTABLE) VIDEO \"%s\" { %s }", name,
                                 formatNames.c_str());
                }
                break;
            }
            case CAPMEDIA_DATA:
                if (!dataOut) break;
                if (!(cls & classMask)) {
                    m_log->debug("  MATCH       REJECT: reason Capability Maskedout");
                } else if (min < 1 || min <= avail) {
                    if (!data) {
                        m_log->debug("  MATCH       ACCEPT DATA \"%s\"", name);
                        data = cap;
                    } else {
                        m_log->debug("  MATCH       SKIP (ACCEPTABLE) DATA \"%s\"", name);
                    }
                } else {
                    m_log->debug("  MATCH       REJECT DATA \"%s\": not enough out bandwidth (avail=%d, minreq=%d)",
                                 name, avail, min);
                }
                break;
            default: m_log->debug("  MATCH       REJECT: reason Capability is not video nor audio nor data");
            }
        });

        bool matched;
        // When both audio and video are wanted, a descriptor matches only with both. The pair fits
        // if the two minimums sum to at most avail, or if audio leaves at least 80. Example: avail
        // 1000 with audio 640 and video 80 fits, while avail 700 with those minimums (sum 720, 60
        // left) fails.
        if (audioOut && videoOut) {
            matched = false;
            if (audio && video) {
                const int audioMin = audio->getMinBitrate();
                const int videoMin = video->getMinBitrate();
                matched = videoMin + audioMin <= avail || avail - audioMin >= kMinVideoBandwidth;
                if (!matched)
                    m_log->debug("  MATCH   Set does not fit VIDEO (min video bandwidth=%d).", kMinVideoBandwidth);
            }
            // Only audio and video are reset here. Data chosen in this descriptor stays, so later
            // descriptors' data is skipped and this data can join their result.
            if (!matched) {
                audio = nullptr;
                video = nullptr;
                m_log->debug("  MATCH   Set does not fit VIDEO and/or AUDIO.");
            }
        } else {
            // With at most one of audio and video wanted, any chosen capability makes a match.
            matched = audio || video || data;
        }
        if (!matched) {
            m_log->debug("  MATCH   REJECT [%d]", d);
            continue;
        }
        m_log->info("  MATCHING OK:");
        if (m_log->isInfoEnabled()) logMatch(audio, video, data);
        // Only non-null out pointers receive the result, and a media type that was not found is
        // written as null.
        if (audioOut) *audioOut = audio;
        if (videoOut) *videoOut = video;
        if (dataOut) *dataOut = data;
        return true;
    }
    m_log->warn("  MATCHING FAILED.");
    return false;
}

bool Negotiator::matchH239(const CapDescriptors* remote, Capability** videoOut) {
    if (!remote || !videoOut) return false;
    *videoOut = nullptr;
    Capability* chosen = nullptr;
    const int count = remote->getCount();
    for (int d = 0; d < count; ++d) {
        m_log->debug("  MATCH_H239   Evaluating descriptor %d/%d:", d + 1, count);
        const CapDesc* desc = remote->getAt(d);
        forEachCapability(desc, [&](int s, int i, Capability* cap) {
            const UniStr verbose = traceText(cap);
            const char* name = verbose.c_str();
            m_log->debug("  MATCH_H239     Evaluating Capability [%d][%d][%d]: \"%s\" (maxBW=%d)", d, s, i, name,
                         cap->getMaxBitrate());
            if (cap->getClass() == 0) {
                m_log->debug("  MATCH_H239       REJECT: reason Capability Unknown");
                return;
            }
            if (cap->getDirection() == CAPDIR_TRANSMIT) {
                m_log->debug("  MATCH_H239       REJECT: reason Capability direction is TRANSMIT only");
                return;
            }
            const auto* v = dynamic_cast<const CapabilityVideo*>(cap);
            // Non-video capabilities are skipped without a log line.
            if (!v || cap->getMediaType() != CAPMEDIA_VIDEO) return;
            const UniStr formatNames = m_log->isDebugEnabled() ? v->getVideoFormatNames() : UniStr();
            if (v->getH239Roles() == -1) {
                m_log->debug("  MATCH_H239       REJECT: reason Capability is not H.239");
            } else if (!(cap->getClass() & m_capClassesTxH239)) {
                m_log->debug("  MATCH_H239       REJECT: reason Capability Maskedout");
            } else if (isH264WithoutProfile(cap)) {
                m_log->debug("  MATCH_H239       REJECT: reason Capability is H.264 Profile %d", h264Profile(cap));
            } else if (!v->isLargestVideoFormatAtLeast(m_minVideoFormatTxH239)) {
                // The capability's largest format must reach the minimum set for H.239 transmit.
                m_log->debug(
                    "  MATCH_H239       REJECT: reason Capability maximum video format (%s) not big enough "
                    "(minreq=%s)",
                    CapabilityVideo::getVideoFormatName(v->getLargestVideoFormat()),
                    CapabilityVideo::getVideoFormatName(m_minVideoFormatTxH239));
            } else if (!chosen) {
                m_log->debug("  MATCH_H239       ACCEPT VIDEO \"%s\" { %s }", name, formatNames.c_str());
                chosen = cap;
            } else if (isBetterH263(cap, chosen)) {
                // FLAG_H263_BASELINE_OUT has no effect here, so a better H.263 always replaces the
                // choice.
                m_log->debug("  MATCH_H239       ACCEPT (BETTER) VIDEO \"%s\" { %s }", name,
                             formatNames.c_str());
                chosen = cap;
            } else {
                m_log->debug("  MATCH_H239       SKIP (ACCEPTABLE) VIDEO \"%s\" { %s }", name,
                             formatNames.c_str());
            }
        });
    }
    *videoOut = chosen;
    return chosen != nullptr;
}

// --- Local capability descriptors ------------------------------------------

int Negotiator::getDefaultMinBandwidth(int32_t capClass) {
    // Used when createLocalCap gets a negative minimum, in the same units as the totals logged as
    // Hbps. Unlisted classes need 0 and are refused only by their mask.
    switch (capClass) {
    case CAPCLASS_G7231: return 63;
    case CAPCLASS_G711A:
    case CAPCLASS_G711U:
    case CAPCLASS_G722: return 640;
    case CAPCLASS_G728: return 160;
    case CAPCLASS_G729: return 80;
    case CAPCLASS_OPUS: return 60;
    case CAPCLASS_AMR: return 122;
    case CAPCLASS_G7221:
    case CAPCLASS_G7221C: return 240;
    case CAPCLASS_H261:
    case CAPCLASS_H263:
    case CAPCLASS_H264:
    case CAPCLASS_VP8: return 80;
    default: return 0;
    }
}

int Negotiator::mpiForFrameRate(double fps) const {
    // A rate the engine left at 0 (or nonsense) asks for no limit.
    if (!(fps > 0)) return 1;
    // Rounds to the nearest whole interval and caps it at 32. Examples: 30 fps gives 1, 15 gives
    // 2, 10 gives 3, and 0.5 would give 60, which is capped to 32.
    double mpi = 29.97002997002997 / fps + 0.5;
    return mpi >= 32 ? 32 : static_cast<int>(mpi);
}

UniRef<Capability> Negotiator::createLocalCap(int32_t capClass, int32_t mask, int minBandwidth, int32_t formats,
                                              int inputBW) {
    // The default minimum is filled in first so that the bandwidth check uses it. A class outside
    // the mask returns null before anything is logged.
    if (minBandwidth < 0) minBandwidth = getDefaultMinBandwidth(capClass);
    if (!(capClass & mask)) return nullptr;
    if (inputBW < minBandwidth) {
        m_log->warn("  Not enough input bandwidth for %s (total input BW=%dHbps, minimum BW=%dHbps)",
                    Capability::getClassName(capClass), inputBW, minBandwidth);
        return nullptr;
    }
    m_log->info("  Creating local caps for %s", Capability::getClassName(capClass));
    UniRef<Capability> cap(Capability::createByClass(capClass));
    // A created object that reports CAPCLASS_NONE is dropped instead of returned.
    if (cap->getClass() == CAPCLASS_NONE) {
        m_log->error("Cannot create capability of unknown class.");
        return nullptr;
    }
    buildLocalCap(*cap, formats, inputBW);
    return cap;
}

void Negotiator::buildLocalCap(Capability& cap, int32_t formats, int inputBW) {
    // FLAG_DEFAULT_OPTIONS keeps settings this method would otherwise change: G.723.1 silence
    // suppression, AMR comfort noise and the H.263 annexes and level.
    const bool keepDefaults = m_negFlags & FLAG_DEFAULT_OPTIONS;
    switch (cap.getClass()) {
    case CAPCLASS_G7231: {
        auto& c = static_cast<CapabilityAudioG7231&>(cap);
        c.setMaxAudioFrames(1);
        if (!keepDefaults) c.setSilenceSuppression(false);
        break;
    }
    case CAPCLASS_G728: static_cast<CapabilityAudioG728&>(cap).setFramesPerPacket(8); break;
    case CAPCLASS_G729: static_cast<CapabilityAudioG729&>(cap).setFramesPerPacket(2); break;
    case CAPCLASS_OPUS: {
        auto& c = static_cast<CapabilityAudioOpus&>(cap);
        c.setMaxPtime(20);
        c.setUseInbandFec(1);
        break;
    }
    case CAPCLASS_AMR: {
        auto& c = static_cast<CapabilityAudioAMR&>(cap);
        c.setMaxAudioFrames(1);
        if (!keepDefaults) c.setGsmAmrComfortNoise(false);
        break;
    }
    case CAPCLASS_H261: {
        auto& c = static_cast<CapabilityVideoH261&>(cap);
        // One interval goes to each of QCIF and CIF present in formats, and the maximum bitrate
        // field takes the input bandwidth.
        int mpi = mpiForFrameRate(m_frameRateH261);
        if (formats & VIDEOFORMAT_QCIF) c.setQcifMPI(mpi);
        if (formats & VIDEOFORMAT_CIF) c.setCifMPI(mpi);
        c.setMaxBitrateField(inputBW);
        break;
    }
    case CAPCLASS_H263: {
        auto& c = static_cast<CapabilityVideoH263&>(cap);
        if (!keepDefaults) {
            c.setAnnexes("DF", true);
            c.setLevel(2);
            c.setAnnexes("IJ", false);
            c.setOption(CapabilityVideoH263::FULL_PICTURE_FREEZE, true);
            c.setAnnexes("ST", false);
        }
        // H.263 has no picture clock for these sizes.
        const int32_t unsupported = VIDEOFORMAT_CIF4 | VIDEOFORMAT_QHD | VIDEOFORMAT_HD720 | VIDEOFORMAT_HD1080 |
                                    VIDEOFORMAT_HD1440 | VIDEOFORMAT_4KUHD;
        // The H.263 interval is applied to every remaining format, and then SQCIF and QCIF are
        // overridden with 0 and 1.
        c.setVideoFormats(formats & ~unsupported, mpiForFrameRate(m_frameRateH263));
        if (formats & VIDEOFORMAT_SQCIF) c.setSqcifMPI(0);
        if (formats & VIDEOFORMAT_QCIF) c.setQcifMPI(1);
        c.setMaxBitrateField(inputBW);
        break;
    }
    case CAPCLASS_H264: {
        auto& c = static_cast<CapabilityVideoH264&>(cap);
        // Starts from Baseline with constraint flags and level code 13, which setLevelFromLimits
        // below may replace.
        c.setProfile(CapabilityVideoH264::PROFILE_BASELINE, true);
        c.setLevel(13);
        static constexpr std::pair<int32_t, int> kFrameSizes[] = {
            {VIDEOFORMAT_4KUHD, 32400}, {VIDEOFORMAT_HD1440, 14400}, {VIDEOFORMAT_HD1080, 8280},
            {VIDEOFORMAT_CIF16, 6336},  {VIDEOFORMAT_WXGA800, 4000}, {VIDEOFORMAT_WXGA768, 3840},
            {VIDEOFORMAT_HD720, 3600},  {VIDEOFORMAT_XGA, 3072},     {VIDEOFORMAT_QHD, 2040},
            {VIDEOFORMAT_CIF4, 1584},   {VIDEOFORMAT_CIF, 396},      {VIDEOFORMAT_QCIF, 99},
            {VIDEOFORMAT_SQCIF, 48},
        };
        // Formats are checked largest first, so maxFS is the macroblock count of the largest one
        // present, or 99 when none is listed. Example: CIF and QCIF give 396.
        int maxFS = 99;
        for (const auto& [format, size] : kFrameSizes) {
            if (formats & format) {
                maxFS = size;
                break;
            }
        }
        int maxMBPS = m_h264MaxMBPS;
        // Without a configured MaxMBPS, the rate is the frame size times the H.264 frame rate,
        // rounded up and capped at INT32_MAX. Example: 396 × 30 gives 11880.
        if (maxMBPS < 0) maxMBPS = static_cast<int>(std::min(std::ceil(maxFS * m_frameRateH264), 2147483647.0));
        // A positive configured MaxFS can only lower the frame size, and it is applied after
        // MaxMBPS was already derived from the larger size.
        if (m_h264MaxFS > 0 && maxFS > m_h264MaxFS) maxFS = m_h264MaxFS;
        c.setMaxBitrateField(inputBW);
        // -1 passes no bitrate limit, so only the frame size and macroblock rate choose the level.
        c.setLevelFromLimits(maxFS, maxMBPS, -1);
        break;
    }
    case CAPCLASS_VP8: {
        auto& c = static_cast<CapabilityVideoVP8&>(cap);
        int32_t largest = CapabilityVideo::getHighestVideoFormat(formats);
        // The largest format's area is rounded up to 16×16 macroblocks, with a floor of 99.
        // Example: 1280×720 gives 3600.
        int mbs = (CapabilityVideo::getVideoFormatWidth(largest) * CapabilityVideo::getVideoFormatHeight(largest) + 255) /
                  256;
        c.setMaxFs(std::max(99, mbs));
        // A negative VP8 frame rate means 30; any other value is truncated to an integer.
        c.setMaxFr(m_frameRateVP8 < 0 ? 30 : static_cast<int>(m_frameRateVP8));
        c.setMaxBitrateField(inputBW);
        break;
    }
    case CAPCLASS_H224:
        // Under SIP the clock rate is 4800 and under H.323 it is 8000; other protocols keep the
        // default.
        if (m_protocol == TLC_PROTOCOL_SIP) cap.setClockRate(4800);
        else if (m_protocol == TLC_PROTOCOL_H323) cap.setClockRate(8000);
        break;
    default: break;
    }
}

// Builds one descriptor whose sets come in this order: audio, video, H.239 video, H.224, user
// input, control. Each set holds its alternatives in creation order, and an empty list adds no
// set.
UniRef<CapDescriptors> Negotiator::createLocalCapDescriptors() {
    const int32_t rx = m_capClassesRx;
    const int32_t formats = m_videoFormatsRx;
    const int bw = getAvailableInputBW();
    m_log->info("Creating FLAT local cap descriptors.");
    m_log->info("  Supported RX caps mask %08x", static_cast<unsigned>(rx));
    // Bit 31 is left out of the class count.
    m_log->info("  Number of supported RX caps %d", std::popcount(static_cast<uint32_t>(rx) & 0x7FFFFFFFu));
    m_log->info("  Total input BW=%dHbps", bw);

    using List = std::vector<UniRef<Capability>>;
    List userInput, h224, audio, video, h239Video, control;
    // A mask of 0 means the receive mask, f 0 means the receive formats, and minBW -1 means the
    // class default. A refused capability is not added, and null is returned.
    auto add = [&](List& list, int32_t cls, int32_t mask = 0, int minBW = -1, int32_t f = 0) {
        UniRef<Capability> c = createLocalCap(cls, mask ? mask : rx, minBW, f ? f : formats, bw);
        if (c) list.push_back(c);
        return c;
    };

    for (int32_t cls : {CAPCLASS_UI_DTMF, CAPCLASS_UI_GENERALSTRING, CAPCLASS_UI_BASICSTRING, CAPCLASS_UI_IA5STRING,
                        CAPCLASS_UI_HOOKFLASH, CAPCLASS_UI_RFC2833})
        add(userInput, cls);

    // The H.224 data capability is limited to a data bitrate of 64.
    if (UniRef<Capability> c = add(h224, CAPCLASS_H224))
        if (auto* data = dynamic_cast<CapabilityData*>(c.get())) data->setDataMaxBitrate(64);

    add(audio, CAPCLASS_OPUS);
    auto addG7221C = [&](int modes, int minBW) {
        if (UniRef<Capability> c = add(audio, CAPCLASS_G7221C, 0, minBW))
            static_cast<CapabilityAudioG7221C*>(c.get())->setSupportedModes(modes);
    };
    // H.323 and H.324M get one G.722.1C with every mode. Other protocols get one per mode, with
    // minimums of 480, 320 and 240.
    if (m_protocol == TLC_PROTOCOL_H323 || m_protocol == TLC_PROTOCOL_H324M) {
        addG7221C(CapabilityAudioG7221C::kAllModes, 480);
    } else {
        addG7221C(CapabilityAudioG7221C::MODE_48K, 480);
        addG7221C(CapabilityAudioG7221C::MODE_32K, 320);
        addG7221C(CapabilityAudioG7221C::MODE_24K, 240);
    }
    // Two G.722.1 entries at 32000 and 24000, each needing the default minimum.
    for (int bps : {32000, 24000})
        if (UniRef<Capability> c = add(audio, CAPCLASS_G7221))
            static_cast<CapabilityAudioG7221*>(c.get())->setMaxBitRate(bps);
    for (int32_t cls : {CAPCLASS_G722, CAPCLASS_G711U, CAPCLASS_G711A, CAPCLASS_AMR}) add(audio, cls);
    auto addG729 = [&](bool annexA, bool annexB) {
        if (UniRef<Capability> c = add(audio, CAPCLASS_G729)) {
            auto* g729 = static_cast<CapabilityAudioG729*>(c.get());
            g729->setAnnexA(annexA);
            g729->setAnnexB(annexB);
        }
    };
    // FLAG_SINGLE_G729 leaves one G.729, with annex A and without B. Otherwise four entries cover
    // each combination, starting with B only.
    if (m_negFlags & FLAG_SINGLE_G729) {
        addG729(true, false);
    } else {
        addG729(false, true);
        addG729(true, true);
        addG729(false, false);
        addG729(true, false);
    }
    add(audio, CAPCLASS_G728);
    add(audio, CAPCLASS_G7231);

    // Two H.264 entries with packetization mode 1: High profile first, then the Baseline that
    // buildLocalCap set up.
    if (UniRef<Capability> c = add(video, CAPCLASS_H264)) {
        auto* high = static_cast<CapabilityVideoH264*>(c.get());
        high->setPacketizationMode(1);
        high->setProfile(CapabilityVideoH264::PROFILE_HIGH, true);
    }
    if (UniRef<Capability> c = add(video, CAPCLASS_H264))
        static_cast<CapabilityVideoH264*>(c.get())->setPacketizationMode(1);
    add(video, CAPCLASS_VP8);
    UniRef<Capability> h263 = add(video, CAPCLASS_H263);
    // An H.263 above level 1 gets a second entry built the same way, then forced to level 1 with
    // annexes D to H off. It bypasses createLocalCap and its mask and bandwidth checks.
    if ((m_negFlags & FLAG_ADD_H263_BASELINE) && h263 && static_cast<CapabilityVideoH263*>(h263.get())->getLevel() > 1) {
        m_log->info("  Creating local caps for %s BASELINE", Capability::getClassName(CAPCLASS_H263));
        UniRef<CapabilityVideoH263> baseline(new CapabilityVideoH263());
        buildLocalCap(*baseline, formats, bw);
        baseline->setLevel(1);
        baseline->setAnnexes("DEFGH", false);
        video.push_back(baseline);
    }
    add(video, CAPCLASS_H261);

    const int32_t rxH239 = m_capClassesRxH239;
    const int32_t formatsH239 = m_videoFormatsRxH239;
    // The H.239 lists use their own masks; a zero mask must stay zero.
    auto addH239 = [&](int32_t cls) {
        UniRef<Capability> c = createLocalCap(cls, rxH239, -1, formatsH239, bw);
        if (c) h239Video.push_back(c);
        return c;
    };
    if (UniRef<Capability> c = addH239(CAPCLASS_H264)) {
        auto* h264 = static_cast<CapabilityVideoH264*>(c.get());
        // H.239 H.264 gets a frame size of 3840 macroblocks, with the macroblock rate capped at
        // 57600.
        int maxMBPS = std::min(h264->getMaxMBPS(), 57600);
        h264->setLevelFromLimits(3840, maxMBPS, -1);
    }
    addH239(CAPCLASS_VP8);
    if (UniRef<Capability> c = addH239(CAPCLASS_H263)) {
        auto* slides = static_cast<CapabilityVideoH263*>(c.get());
        // Presentation H.263 uses interval 2 for all its formats, and CIF4 is added at 2 although
        // buildLocalCap left it out.
        slides->setVideoFormats(slides->getVideoFormats(), 2);
        slides->setCif4MPI(2);
    }
    for (const auto& c : h239Video) {
        auto* v = static_cast<CapabilityVideo*>(c.get());
        // Every H.239 entry gets the presentation role only after all of them are built.
        v->setH239Roles(CapabilityVideo::ROLE_PRESENTATION);
    }
    // The control entry is added only alongside H.239 video. Its own class serves as the mask, so
    // the receive mask does not apply.
    if (!h239Video.empty()) add(control, CAPCLASS_CTRL_H239, CAPCLASS_CTRL_H239);

    struct Named {
        List* list;
        const char* name;
    } sets[] = {{&audio, "audio"},  {&video, "video"},         {&h239Video, "H.239 video"},
                {&h224, "H.224"},   {&userInput, "userinput"}, {&control, "control"}};
    UniRef<CapDescriptors> out(new CapDescriptors());
    out->setName((std::string("Local ") + TlcEndpoint::getProtocolName(m_protocol, false)).c_str());
    UniRef<CapDesc> desc(new CapDesc());
    m_log->debug("  Setting sim caps:");
    for (const Named& n : sets) {
        if (n.list->empty()) continue;
        m_log->debug("    Adding alt caps for %s", n.name);
        // Each set is bound to the descriptor and takes the capabilities in list order.
        UniRef<CapSet> set(new CapSet(desc.get()));
        for (const auto& c : *n.list) set->add(c.get());
        desc->add(set.get());
    }
    m_log->debug("  Setting cap descriptors:");
    // With every list empty, the result holds no descriptor at all.
    if (desc->getCount() > 0) {
        m_log->debug("    Adding cap desc");
        out->add(desc.get());
    } else {
        m_log->debug("    No cap desc");
    }
    m_log->info("Building CapDescriptors tree.");
    // The dump loop stops at once unless info logging is on.
    for (int d = 0; m_log->isInfoEnabled() && d < out->getCount(); ++d) {
        m_log->info("  %d:", d);
        const CapDesc* cd = out->getAt(d);
        for (int s = 0; s < cd->getCount(); ++s) {
            m_log->info("    %d:", s);
            const CapSet* set = cd->getAt(s);
            for (int i = 0; i < set->getCount(); ++i)
                m_log->info("      %d: %s@%dHbps", i, text(set->getAt(i)->toString(1)), set->getAt(i)->getMaxBitrate());
        }
    }
    return out;
}
