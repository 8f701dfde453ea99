/*
 * Holds the video handler's capability rules that need no call state, and the handler methods that
 * apply them to a negotiation. The preferred classes come from a fixed three-entry list. Widening
 * by area finds the largest macroblock count in a mask and keeps every known format not above it.
 * The transmit filter and the format heuristics read the controller's configured send formats for
 * the medium type, widen them for H.264 and VP8, and intersect them with the peer's formats. The
 * heuristics then store the highest common format on the capability.
 */
#include "engine/media/MediumHandlerVFilters.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <string>

#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandlerCallLink.h"
#include "engine/media/MediumHandlerV.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

namespace MediumHandlerVFilters {

namespace {
constexpr int32_t kPreferred[] = {CAPCLASS_H264, CAPCLASS_H263, CAPCLASS_H261};
// One past the bit index of the 4K-UHD flag, so both loops visit every bit from 0 up to and
// including that flag.
constexpr int kFormatBits = std::countr_zero(static_cast<uint32_t>(VIDEOFORMAT_4KUHD)) + 1;
}  // namespace

int getPreferredClassCount() { return int(std::size(kPreferred)); }

int32_t getPreferredClass(int index) {
    // Any index outside 0..2, negative ones included, yields CAPCLASS_NONE instead of reading past
    // the list.
    return index >= 0 && index < getPreferredClassCount() ? kPreferred[index] : CAPCLASS_NONE;
}

int32_t expandFormatMaskByArea(int32_t mask) {
    // First pass: the largest macroblock count among the mask's set bits. With an empty mask it
    // stays 0.
    int largest = 0;
    for (int b = 0; b < kFormatBits; ++b) {
        const int32_t f = int32_t(1) << b;
        if (mask & f) largest = std::max(largest, CapabilityVideo::getVideoFormatMacroblocks(f));
    }
    int32_t out = 0;
    // Second pass: keeps each format that has a positive width and height and an area within the
    // largest. Bits without a known size never enter the result, and a mask holding one large
    // format also gains every smaller known one.
    for (int b = 0; b < kFormatBits; ++b) {
        const int32_t f = int32_t(1) << b;
        const int mbs = CapabilityVideo::getVideoFormatMacroblocks(f);
        if (CapabilityVideo::getVideoFormatWidth(f) > 0 && CapabilityVideo::getVideoFormatHeight(f) > 0 && mbs <= largest)
            out |= f;
    }
    return out;
}

bool scalesByArea(int32_t capClass) { return capClass == CAPCLASS_H264 || capClass == CAPCLASS_VP8; }

bool isNonBaselineH264(const Capability* capability) {
    // Any capability that is not H.264 returns false, so only H.264 lacking the Baseline profile
    // bit is reported.
    const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(capability);
    return h264 && !(h264->getProfile() & CapabilityVideoH264::PROFILE_BASELINE);
}

int32_t allowedTransmitFormats(int32_t capClass, int32_t configured, bool presentation) {
    // Presentation keeps the configured mask as it is. People video with H.264 or VP8 counts a
    // configured format as allowing every smaller one.
    if (presentation) return configured;
    return scalesByArea(capClass) ? expandFormatMaskByArea(configured) : configured;
}

FormatChoice chooseVideoFormat(int32_t capClass, int32_t configured, int32_t remote, bool presentation) {
    FormatChoice c;
    c.configured = configured;
    // The widened mask is cut to the stream's area list, so widening never adds a format outside
    // kPresentationFormats or kPeopleAreaFormats.
    if (scalesByArea(capClass))
        c.configured = expandFormatMaskByArea(configured) & (presentation ? kPresentationFormats : kPeopleAreaFormats);
    c.remote = remote;
    // The highest format both sides list. An empty intersection gives 0, which the caller treats
    // as no usable format.
    c.format = CapabilityVideo::getHighestVideoFormat(c.configured & c.remote);
    std::string d = "Configured formats=[";
    d += CapabilityVideo::getVideoFormatNamesOfMask(c.configured).c_str();
    d += "] Remote formats=[";
    d += CapabilityVideo::getVideoFormatNamesOfMask(c.remote).c_str();
    d += "].";
    c.description = UniStr(d.c_str());
    return c;
}

}  // namespace MediumHandlerVFilters

// ------------------------------------------------- the handler's filters

int MediumHandlerV::getPreferredClassCount() { return MediumHandlerVFilters::getPreferredClassCount(); }

int32_t MediumHandlerV::getPreferredClass(int index) { return MediumHandlerVFilters::getPreferredClass(index); }

int32_t MediumHandlerV::expandFormatMaskByArea(int32_t mask) {
    return MediumHandlerVFilters::expandFormatMaskByArea(mask);
}

// The base rule covers both streams: for presentation the controller's
// class mask is its presentation receive mask.
bool MediumHandlerV::isReceiveCapabilityAllowed(const Capability* capability) {
    return MediumHandler::isReceiveCapabilityAllowed(capability);
}

bool MediumHandlerV::isTransmitCapabilityAllowed(const Capability* capability, bool secureOnly) {
    if (!capability) return false;
    // Tested ahead of the base rule, so this rejection is logged even for capabilities the base
    // rule would also refuse.
    if (MediumHandlerVFilters::isNonBaselineH264(capability)) {
        m_log->debug("%s: Ignoring H.264 non-BASELINE capability %s.", nameC(), capability->toString().c_str());
        return false;
    }
    if (!MediumHandler::isTransmitCapabilityAllowed(capability, secureOnly) || !m_callHandler) return false;
    // A negative maximum is no limit.
    if (!m_presentation && m_medium) {
        const int maxOut = m_medium->getMaxOutput();
        // Example: a maximum of 6000 bit/s is under kMinTransmitBitrate and rejects the
        // capability, while -1 imposes nothing.
        if (maxOut >= 0 && maxOut < MediumHandlerVFilters::kMinTransmitBitrate) return false;
    }
    const auto* video = dynamic_cast<const CapabilityVideo*>(capability);
    if (!video) return false;
    const int32_t configured = MediumCallLink::getSendVideoFormats(*m_callHandler, m_type);
    const int32_t allowed =
        MediumHandlerVFilters::allowedTransmitFormats(capability->getClass(), configured, m_presentation);
    // Accepted when the capability shares at least one format with the allowed mask.
    return (video->getVideoFormats() & allowed) != 0;
}

bool MediumHandlerV::applyFormatHeuristics(Capability* capability) {
    if (!capability) return false;
    auto* video = dynamic_cast<CapabilityVideo*>(capability);
    if (capability->getMediaType() != CAPMEDIA_VIDEO || !video) {
        m_log->warn("%s: Capability type is NOT video (cap=%s)", nameC(), capability->toString().c_str());
        return false;
    }
    // Without a call handler the configured mask is 0, so the choice finds no format and the
    // capability is refused.
    const int32_t configured = m_callHandler ? MediumCallLink::getSendVideoFormats(*m_callHandler, m_type) : 0;
    const MediumHandlerVFilters::FormatChoice choice = MediumHandlerVFilters::chooseVideoFormat(
        capability->getClass(), configured, video->getVideoFormats(), m_presentation);
    // The VAVA feedback flag is added before the format check, so it stays on the capability even
    // when the heuristics then refuse it.
    if (MediumHandlerVFilters::scalesByArea(capability->getClass()) && m_callHandler &&
        MediumCallLink::getVavaMode(*m_callHandler))
        capability->setRtcpFlags(capability->getRtcpFlags() | TlcMedium::FB_VAVA);
    if (choice.format == 0) {
        m_log->warn("%s: Heuristics did not find a usable VideoFormat available, disabling video. %s", nameC(),
                    choice.description.c_str());
        return false;
    }
    m_log->info("%s: Selected VideoFormat: %s. %s", nameC(), CapabilityVideo::getVideoFormatName(choice.format),
                choice.description.c_str());
    video->setChosenVideoFormat(choice.format);
    return true;
}
