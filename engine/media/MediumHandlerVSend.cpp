// The sending side of the video handler: step table, resolution changes,
// encoder creation, bit-rate ramp and the peer's video format requests.

#include <algorithm>
#include <cmath>

#include "base/logging/UniLogger.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandlerCallLink.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/video/VideoEncoder.h"
#include "engine/video/VideoEncoderH261.h"
#include "engine/video/VideoEncoderH263.h"
#include "engine/video/VideoEncoderH264.h"
#include "engine/core/VorlixCore.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "codec/picture/FrameProducer.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/call/TlcMedium.h"

namespace {

// Maps a video format code to its pixel width and height, using the capability's own format
// tables.
MediumHandlerV::Size formatSize(int32_t format) {
    return {CapabilityVideo::getVideoFormatWidth(format), CapabilityVideo::getVideoFormatHeight(format)};
}

const char* shapeName(bool wide) { return wide ? "wide" : "xCIF"; }

// H.264 and VP8 share one path: they can be resized to any size in the step table, not only to
// fixed format sizes.
bool isH264OrVP8(int32_t capClass) { return capClass == CAPCLASS_H264 || capClass == CAPCLASS_VP8; }

}  // namespace

// ---------------------------------------------------------------- steps

int MediumHandlerV::maxStepForBitrate(int bps) {
    // Returns a 1-based step. A rate at or below the first threshold gives step 1, and a rate at
    // or above the last gives kSteps. Otherwise the result is the first index i from 1 with bps <=
    // kBitrateThresholds[i], so a rate in (t[i-1], t[i]] gives step i. A rate just above t[0]
    // therefore still gives step 1.
    if (bps <= kBitrateThresholds[0]) return 1;
    if (bps >= kBitrateThresholds[kSteps - 1]) return kSteps;
    for (int i = 1; i < kSteps; ++i)
        if (bps <= kBitrateThresholds[i]) return i;
    return kSteps - 1;
}

// Same result as maxStepForBitrate, with a debug line; setBitrate and createEncoder use this
// variant.
int MediumHandlerV::getMaxStepForBitrate(int bps) {
    const int step = maxStepForBitrate(bps);
    m_log->debug("%s: Bitrate is %d, maximum step is %d.", getName().c_str(), bps, step);
    return step;
}

// Searches the macroblock grids next to the ideal one: columns a near sqrt(mbs*r) and rows b near
// sqrt(mbs/r), each within one of it. Grids with more than mbs macroblocks are skipped. Within a
// grid, widths 16a-15..16a-1 and heights 16b-15..16b-1 are tried, and the size whose ratio is
// closest to r wins. Example: mbs=99, r=11/9 gives a0=11, b0=9; the 11x9 grid holds 165x135, whose
// error is 0. If no grid fits (mbs below 1), the default-constructed Size is returned.
MediumHandlerV::Size MediumHandlerV::bestFrameSize(int mbs, double r) {
    const double root = std::sqrt(mbs * r);
    const int a0 = static_cast<int>(root);
    const int b0 = static_cast<int>(root / r);
    Size best;
    double bestError = 0.0;
    bool have = false;
    for (int a = a0 + 1; a >= a0 - 1 && a >= 1; --a) {
        for (int b = b0 + 1; b >= b0 - 1 && b >= 1; --b) {
            if (a * b <= mbs) {
                // Any size inside these macroblock counts: the one closest
                // to the wanted shape.
                Size candidate;
                double error = 0.0;
                bool found = false;
                for (int w = 16 * a - 15; w <= 16 * a - 1; ++w)
                    for (int h = 16 * b - 15; h <= 16 * b - 1; ++h) {
                        const double e = std::fabs(static_cast<double>(w) / h - r);
                        if (!found || e < error) {
                            candidate = {w, h};
                            error = e;
                            found = true;
                        }
                    }
                if (!have || error < bestError) {
                    best = candidate;
                    bestError = error;
                    have = true;
                }
            }
            // Stops trying rows for this column count once a close enough shape is found. Later
            // column counts are still tried, but they replace the best size only with a strictly
            // smaller error.
            if (have && bestError < 0.01) break;
        }
    }
    return best;
}

// Fills m_steps, smallest to largest, in one of three ways. With no camera, a default wide table
// is capped by m_maxSize. With no valid request from the peer, a table in the camera's shape is
// capped by the negotiated maximum and by the camera. Otherwise sizes in the requested shape are
// halved down from a start size. The camera geometry is stored first so onFrameEncoded can rebuild
// the table later with the same input.
void MediumHandlerV::updateStepTable(int cameraWidth, int cameraHeight, double pixelAspect) {
    const UniStr nameText = getName();
    const char* name = nameText.c_str();
    m_log->info("%s: Updating H.264 encoding table.", name);
    m_cameraWidth = cameraWidth;
    m_cameraHeight = cameraHeight;
    m_cameraPixelAspect = pixelAspect;
    int maxW = m_maxSize.width;
    int maxH = m_maxSize.height;
    auto logEntries = [&] {
        for (int i = 0; i < kSteps; ++i)
            m_log->info("%s: New H.264 encoding resolution #%d is %dx%d.", name, i + 1, m_steps[i].width,
                        m_steps[i].height);
    };

    // Step 1 is always kWideSizes[0], whatever the maximum. Each later step takes its wide size if
    // it fits the maximum. Otherwise it takes the maximum itself, but only if the previous step
    // was smaller in both dimensions. Otherwise it repeats the previous step, so the table never
    // jumps past the maximum twice.
    if (cameraWidth < 1 || cameraHeight < 1) {
        m_log->info("%s: No camera configured, using default table.", name);
        m_steps[0] = kWideSizes[0];
        for (int i = 1; i < kSteps; ++i) {
            const Size& prev = m_steps[i - 1];
            if (kWideSizes[i].width <= maxW && kWideSizes[i].height <= maxH)
                m_steps[i] = kWideSizes[i];
            else if (prev.width < maxW && prev.height < maxH)
                m_steps[i] = {maxW, maxH};
            else
                m_steps[i] = prev;
        }
        logEntries();
        return;
    }

    // The negotiated format is set by createEncoder. Before that, the chosen format of the current
    // output capability stands in. Neither being known leaves m_steps as it was.
    int32_t format = m_negotiatedFormat;
    if (format == 0) {
        UniRef<Capability> cap = getCurrentOutputCapability();
        if (auto* video = dynamic_cast<CapabilityVideo*>(cap.get())) format = video->getChosenVideoFormat();
    }
    if (format == 0) {
        m_log->error("%s: INTERNAL ERROR - Trying to update H.264 step table with unknown output video format.",
                     name);
        return;
    }

    // Pixel aspect turns the stored resolution into a display shape. For example, 640x480 with
    // pixel aspect 1.0 gives 1.333, which is then compared against the wide threshold.
    double cameraAspect = cameraWidth * pixelAspect / cameraHeight;
    const bool cameraWide = cameraAspect >= kWideCameraAspect;
    const bool formatWide = (format & kWideFormats) != 0;
    m_log->info("%s: Current camera resolution is %dx%d (%s).", name, cameraWidth, cameraHeight,
                shapeName(cameraWide));
    m_log->info("%s: Maximum negotiated resolution is %dx%d (%s).", name, maxW, maxH, shapeName(formatWide));
    if (m_vavaSeq < 0)
        m_log->info("%s: No VAVA frame size limit.", name);
    else
        m_log->info("%s: VAVA frame size limit is %dx%d (%.3f).", name, m_vavaSize.width, m_vavaSize.height,
                    m_vavaSize.height > 0 ? static_cast<double>(m_vavaSize.width) / m_vavaSize.height : 0.0);

    // This path runs when no peer format request has been applied, or the applied one carries an
    // unusable size.
    if (m_vavaSeq < 0 || m_vavaSize.width < 1 || m_vavaSize.height < 1) {
        // When the camera and the negotiated format differ in shape, the negotiated macroblock
        // area is reshaped to the camera's ratio: a columns, then m/a rows. For example, m=3600
        // with a ratio of 4/3 gives a=69 and 52 rows, which is 1104x832.
        if (cameraWide != formatWide) {
            const double ratio = cameraWide ? kAspectWide : kAspectNarrow;
            const int m = macroblocks(maxW, maxH);
            const int a = static_cast<int>(std::sqrt(ratio * m));
            // No maximum yet (before the encoder): nothing to convert.
            if (a >= 1) {
                maxW = 16 * a;
                maxH = 16 * (m / a);
                m_log->info("%s: Maximum negotiated resolution, converted to %s, is %dx%d.", name,
                            shapeName(cameraWide), maxW, maxH);
            }
        }
        // Only the camera width is rounded down to a multiple of 16. Each cap replaces both
        // dimensions at once, so a capped step takes the shape of the cap, not of the table.
        const int cameraW16 = cameraWidth & ~15;
        for (int i = 0; i < kSteps; ++i) {
            Size c = cameraWide ? kWideSizes[i] : formatSize(kFormatsStandard[i]);
            if (c.width > maxW || c.height > maxH) c = {maxW, maxH};
            if (c.width > cameraW16 || c.height > cameraHeight) c = {cameraW16, cameraHeight};
            m_steps[i] = c;
        }
        logEntries();
        return;
    }

    // Peer-requested path. The requested size fixes the shape r, and its area is used as is if it
    // fits the negotiated macroblock count. Otherwise bestFrameSize finds the closest shape within
    // that count.
    const double r = static_cast<double>(m_vavaSize.width) / m_vavaSize.height;
    Size start;
    const int maxMbs = macroblocks(maxW, maxH);
    const int vavaMbs = macroblocks(m_vavaSize.width, m_vavaSize.height);
    if (vavaMbs <= maxMbs) {
        start = m_vavaSize;
        m_log->info("%s: VAVA frame area (%.0f mbs) will limit output resolution.", name,
                    static_cast<double>(vavaMbs));
    } else {
        m_log->info("%s: Negotiated frame area (%.0f mbs) will limit output resolution.", name,
                    static_cast<double>(maxMbs));
        start = bestFrameSize(maxMbs, r);
        m_log->info("%s: Best frame size is %dx%d (%.0f mbs).", name, start.width, start.height,
                    static_cast<double>(macroblocks(start.width, start.height)));
    }

    int usableW = cameraWidth;
    int usableH = cameraHeight;
    // An encoder with a smaller maximum frame than the camera narrows the usable area. The aspect
    // used below is then recomputed from the narrowed size.
    if (UniRef<VideoEncoder> encoder = getEncoder()) {
        const int encW = encoder->getMaxFrameWidth();
        const int encH = encoder->getMaxFrameHeight();
        bool limited = false;
        if (encW > 0 && encW < usableW) usableW = encW, limited = true;
        if (encH > 0 && encH < usableH) usableH = encH, limited = true;
        if (limited) {
            cameraAspect = usableW * pixelAspect / usableH;
            m_log->info("%s: Current encoder max frame size %dx%d will limit output resolution.", name, encW, encH);
        }
    }
    // Shrinks the start size to fit the usable area, keeping ratio r. Width limits it when the
    // camera is no wider than r. Example: usable 640x480 (1.333), r=16/9, start 1280x720 gives
    // 640x360.
    if (usableW > 0 && usableH > 0) {
        if (cameraAspect <= r && usableW < start.width)
            start = {usableW, static_cast<int>(usableW / r)};
        else if (cameraAspect > r && usableH < start.height)
            start = {static_cast<int>(r * usableH), usableH};
    }

    // Smaller steps halve the area, keeping the requested shape.
    Size cur = start;
    // Works from the top step down. While the size has more macroblocks than kWideSizes[i] and the
    // area is above kMinStepArea, the area is halved and a new size is derived from r. Example:
    // 1280x720 at r=16/9 halves to 460800, giving 905x509. The size carries over, so each lower
    // step starts from the one above it.
    int area = cur.width * cur.height;
    int mbs = macroblocks(cur.width, cur.height);
    for (int i = kSteps - 1; i >= 0; --i) {
        const int limit = macroblocks(kWideSizes[i].width, kWideSizes[i].height);
        while (mbs > limit && area > kMinStepArea) {
            area = std::max(area / 2, kMinStepArea);
            const double root = std::sqrt(r * area);
            cur = {static_cast<int>(root), static_cast<int>(root / r)};
            mbs = macroblocks(cur.width, cur.height);
        }
        m_steps[i] = cur;
    }
    logEntries();
}

// ---------------------------------------------------------------- resolution

void MediumHandlerV::updateResolution() {
    const UniStr nameText = getName();
    const char* name = nameText.c_str();
    UniRef<Capability> cap = getCurrentOutputCapability();
    auto* video = dynamic_cast<CapabilityVideo*>(cap.get());
    if (!video) {
        m_log->warn("%s: Capability not found, cannot change encoding resolution.", name);
        return;
    }
    // The lower of the two limits wins. Both are 1-based steps, so step s uses m_steps[s - 1] or
    // list index s - 1.
    const int s = std::min(m_maxStepBitrate, m_maxStepCpu);
    m_log->debug("%s: MaxStepLimiter from Bitrate: %d - MaxStepLimiter from CpuOverhead: %d - STEP: %d", name,
                 m_maxStepBitrate, m_maxStepCpu, s);
    const int32_t format = video->getChosenVideoFormat();
    const int32_t capClass = video->getClass();
    const bool cameraKnown = m_cameraWidth >= 1 && m_cameraHeight >= 1;
    auto unchanged = [&] {
        if (isH264OrVP8(capClass) && cameraKnown)
            m_log->debug("%s: Encoding resolution has not changed (custom=%dx%d, cap=%s).", name, m_sendSize.width,
                         m_sendSize.height, CapabilityVideo::getVideoFormatName(format));
        else
            m_log->debug("%s: Encoding resolution has not changed (%s).", name,
                         CapabilityVideo::getVideoFormatName(format));
    };

    // The custom-size path, taken when the camera is known or the format is wide. The step table
    // entry is applied directly, and m_sendSize is what it is compared with. A step below 1 leaves
    // the size alone.
    if (isH264OrVP8(capClass) && (cameraKnown || (format & kWideFormats))) {
        if (s < 1) return unchanged();
        const Size target = m_steps[s - 1];
        if (target == m_sendSize) {
            m_log->info("%s: Capability video %dx%d not changed in scaling resolution.", name, target.width,
                        target.height);
            return unchanged();
        }
        m_log->info("%s: Switching %dx%d resolution to %dx%d.", name, m_sendSize.width, m_sendSize.height,
                    target.width, target.height);
        applyResolution(target.width, target.height);
        return;
    }

    // The other classes, and H.264/VP8 with no camera and a non-wide format, switch among fixed
    // format codes. Each class has its own list indexed by step.
    const int32_t* list = nullptr;
    if (capClass == CAPCLASS_H261)
        list = kFormatsH261;
    else if (capClass == CAPCLASS_H263)
        list = kFormatsH263;
    else if (isH264OrVP8(capClass))
        list = kFormatsStandard;
    if (!list) return unchanged();

    // A format is usable only if the call link allows it for sending and the capability supports
    // it. With no call handler, the mask is 0 and nothing is allowed.
    const int32_t mask = m_callHandler ? MediumCallLink::getSendVideoFormats(*m_callHandler, m_type) : 0;
    auto allowed = [&](int32_t entry) { return (entry & mask) != 0 && video->supportsVideoFormat(entry); };
    int32_t chosen = 0;
    int32_t taken = 0;
    // Searches downward from the current step for the first allowed format whose code is not above
    // the negotiated one. Codes are compared as plain integers. Each rejected entry is logged.
    for (int i = s - 1; i >= 0; --i) {
        if (allowed(list[i]) && list[i] <= m_negotiatedFormat) {
            taken = list[i];
            break;
        }
        m_log->debug("%s: Capability video %s not supported in changing resolution.", name,
                     CapabilityVideo::getVideoFormatName(list[i]));
    }
    if (taken != 0 && taken != format) chosen = taken;
    // When the downward search gave nothing new and the step is below the top, it refines upward
    // from index s. It keeps the last allowed entry whose code is still below the current format.
    if (chosen == 0 && s <= kSteps - 1) {
        for (int i = std::max(s, 0); i < kSteps && list[i] < format; ++i) {
            if (allowed(list[i]))
                chosen = list[i];
            else
                m_log->debug("%s: Capability video %s not supported in scaling resolution [refinement].", name,
                             CapabilityVideo::getVideoFormatName(list[i]));
        }
    }
    // The capability's chosen format is updated before the encoder is asked. A refusal in
    // applyResolution leaves the capability already switched.
    if (chosen == 0 || chosen == format) return unchanged();
    video->setChosenVideoFormat(chosen);
    m_log->info("%s: Switching %s resolution to %s.", name, CapabilityVideo::getVideoFormatName(format),
                CapabilityVideo::getVideoFormatName(chosen));
    const Size target = formatSize(chosen);
    applyResolution(target.width, target.height);
}

void MediumHandlerV::applyResolution(int width, int height) {
    const UniStr nameText = getName();
    const char* name = nameText.c_str();
    // Sizes below 1 are refused before the media manager or the encoder is touched.
    if (width < 1 || height < 1) {
        m_log->error("%s: Cannot change resolution to %dx%d.", name, width, height);
        return;
    }
    // The line's output size is set before the encoder change, and it is set even when the encoder
    // then refuses the change.
    if (MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr)
        mm->setLineOutputSize(m_lineIndex, width, height, m_presentation);
    UniRef<VideoEncoder> encoder = getEncoder();
    UniRef<Capability> cap = encoder ? encoder->getCapability() : nullptr;
    if (!encoder)
        m_log->warn("%s: No encoder. Cannot change encoder resolution to %dx%d", name, width, height);
    else if (cap && cap->getClass() == CAPCLASS_H261)
        m_log->warn("%s: Cannot change encoder resolution to %dx%d, due to H.261 encoder limitations.", name, width,
                    height);
    else if (encoder->setFrameSize(width, height)) {
        m_log->info("%s: Changed encoder resolution to %dx%d", name, width, height);
        m_sendSize = {width, height};
    } else
        m_log->error("%s: Encoder rejected resolution change to %dx%d", name, width, height);
}

void MediumHandlerV::onCameraFormatChanged(int width, int height, double pixelAspect) {
    // Holding the resolution lock across both calls keeps setBitrate and onFrameEncoded, which
    // take the same lock, from rebuilding the table or the step limits between them.
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    updateStepTable(width, height, pixelAspect);
    updateResolution();
}

// ---------------------------------------------------------------- encoder

void MediumHandlerV::chooseStartSize(int32_t capClass, int cameraWidth, int cameraHeight, double pixelAspect) {
    const UniStr nameText = getName();
    const char* name = nameText.c_str();
    // H.264 and VP8 build their step table with square pixels; other classes use the camera's
    // pixel aspect.
    updateStepTable(cameraWidth, cameraHeight, isH264OrVP8(capClass) ? 1.0 : pixelAspect);
    // Converts the lower step limit to a 0-based index, clamped into the table.
    const int k = std::clamp(std::min(m_maxStepCpu, m_maxStepBitrate) - 1, 0, kSteps - 1);
    const int32_t* list = capClass == CAPCLASS_H261 ? kFormatsH261 : capClass == CAPCLASS_H263 ? kFormatsH263 : nullptr;
    if (list || isH264OrVP8(capClass)) {
        Size tried;
        bool found = false;
        int step = k;
        // Walks down from the limit step to the first size that fits. Fixed formats must fit the
        // maximum in both dimensions. H.264/VP8 steps need only fit its pixel area, so they may be
        // wider or taller than m_maxSize.
        for (; step >= 0; --step) {
            tried = list ? formatSize(list[step]) : m_steps[step];
            const bool ok = list ? tried.width <= m_maxSize.width && tried.height <= m_maxSize.height
                                 : int64_t(tried.width) * tried.height <= int64_t(m_maxSize.width) * m_maxSize.height;
            if (ok) {
                m_sendSize = tried;
                found = true;
                break;
            }
        }
        // If no step fits and the smallest one tried is too big in a dimension, the maximum itself
        // is used. Otherwise m_sendSize keeps the format size set by createEncoder. The logged
        // step is 1 when none was found.
        if (!found && (tried.width > m_maxSize.width || tried.height > m_maxSize.height)) m_sendSize = m_maxSize;
        m_log->info("%s: Maximum encoding resolution is %dx%d.", name, m_maxSize.width, m_maxSize.height);
        m_log->info("%s: Starting encoding resolution is %dx%d (step %d).", name, m_sendSize.width,
                    m_sendSize.height, (found ? step : 0) + 1);
    }
}

// All sizing state (format, sizes, frame rate, step limits) is set under m_resolutionLock, and
// copies are taken out. The frame producer and encoder are then built outside that lock. The new
// encoder is swapped in under m_encoderLock, and any displaced one releases its codec. Returns
// false for a non-video capability or when no encoder class matches.
bool MediumHandlerV::createEncoder(Capability* capability) {
    const UniStr nameText = getName();
    const char* name = nameText.c_str();
    auto* video = dynamic_cast<CapabilityVideo*>(capability);
    if (!video) {
        m_log->error("%s: INTERNAL ERROR: Cannot create encoder for negotiated output cap \"%s\"", name,
                     capability ? capability->getName().c_str() : "");
        return false;
    }
    const int32_t capClass = video->getClass();
    MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr;
    int encoderBitrate = 0;
    Size maxSize;
    Size sendSize;
    double frameRate = 0.0;
    {
        std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
        m_encoderCapability = UniRef<Capability>(capability->clone());
        int32_t format = video->getChosenVideoFormat();
        // A capability with no chosen format falls back to its largest format.
        if (format == 0) format = video->getLargestVideoFormat();
        m_negotiatedFormat = format;
        m_sendSize = formatSize(format);
        m_frameRate = video->getMaxFrameRate(format);

        auto* h264 = dynamic_cast<CapabilityVideoH264*>(video);
        if (!m_presentation && h264) {
            const int maxMbps = h264->getMaxMBPS();
            const int mbs = macroblocks(m_sendSize.width, m_sendSize.height);
            // Checks how many frames per second the peer's H.264 max-mbps allows at the chosen
            // size. Below 30, a smaller frame is used.
            if (mbs > 0 && static_cast<double>(maxMbps) / mbs < 30.0) {
                m_log->warn("%s: Remote advertised H.264 max-mbps: %d, max-fs: %d, first chosen format is %s at "
                            "%5.2f fps.",
                            name, maxMbps, h264->getMaxFS(), CapabilityVideo::getVideoFormatName(format),
                            static_cast<double>(maxMbps) / mbs);
                // The largest frame of a 4:3-ish macroblock grid that still
                // reaches 30 fps.
                const int x = std::max(maxMbps / 30, 99);
                // The grid holds x macroblocks with about 0.75 rows per column. Example:
                // maxMbps=40500 gives x=1350, 27 rows and 50 columns, so 800x432 at 30 fps.
                // Heights of 368, 544 and 1088 are trimmed to 360, 540 and 1080. The rate is still
                // computed from the untrimmed grid.
                const int rows = static_cast<int>(std::sqrt(static_cast<double>(x)) * 3 * 0.25);
                const int columns = x / rows;
                int height = 16 * rows;
                if (height == 368) height = 360;
                else if (height == 544) height = 540;
                else if (height == 1088) height = 1080;
                const double rate = static_cast<double>(maxMbps) / (rows * columns);
                m_log->warn("%s: Changed H.264 max frame size from %dx%d (%5.2f fps) to %dx%d (%5.2f fps).", name,
                            m_sendSize.width, m_sendSize.height, m_frameRate, 16 * columns, height, rate);
                m_sendSize = {16 * columns, height};
                m_frameRate = rate;
            }
        }
        // The maximum is fixed here, after any H.264 reduction and before the capture format or
        // the start size can change m_sendSize.
        m_maxSize = m_sendSize;
        // The iPhone 4S kind and the fourth iPod touch.
        if (iOSHardwareCapabilities::isLessOrEqualTo(IOS_DEVICE_IPHONE_5) ||
            iOSHardwareCapabilities::isLessOrEqualTo(IOS_DEVICE_IPOD_4))
            m_frameRate = std::min(m_frameRate, kSlowDeviceFrameRate);

        // Each new encoder starts with no CPU limit on the step.
        m_maxStepCpu = kSteps;
        const int current = m_currentBitrate.load();
        const int ramp = m_rampIndex.load();
        // Presentations, and capabilities with no bitrate maximum before any rate is known, get no
        // bitrate step limit. Otherwise the limit comes from the current rate, else the ramp's
        // cap, else the wanted rate. That is capped by the capability's maximum times 100,
        // computed in 64 bits.
        if (m_presentation) {
            m_maxStepBitrate = kSteps;
        } else {
            const int b = video->getMaxBitrate();
            if (b < 0 && current <= 0) {
                m_maxStepBitrate = kSteps;
            } else {
                int limiter = current > 0 ? current : (ramp < kRampSteps ? kRampCaps[ramp] : m_wantedBitrate.load());
                if (b >= 0) limiter = static_cast<int>(std::min<int64_t>(limiter, int64_t(b) * 100));
                m_log->debug("%s: Step limiter bitrate = %d.", name, limiter);
                m_maxStepBitrate = getMaxStepForBitrate(limiter);
            }
        }
        // A stage never starts without a rate: before the first adaptation
        // it takes the ramp's first cap.
        encoderBitrate = current > 0 ? current
                                     : std::min(m_wantedBitrate.load(), ramp < kRampSteps ? kRampCaps[ramp] : INT32_MAX);

        // The camera frame period limits the rate: 33333333 ns per frame gives 30 fps. With no
        // valid capture size, -1 is passed on, so the step table falls back to the no-camera
        // default.
        if (!m_presentation) {
            int cw = -1, ch = -1, pixelFormat = 0, nsPerFrame = 0;
            double pixelAspect = 1.0;
            if (mm && mm->getCurrentCaptureFormat(cw, ch, pixelFormat, nsPerFrame, pixelAspect)) {
                if (nsPerFrame > 0) m_frameRate = std::min(m_frameRate, 1e9 / nsPerFrame);
            }
            if (cw < 1 || ch < 1) cw = ch = -1, pixelAspect = 1.0;
            chooseStartSize(capClass, cw, ch, pixelAspect);
            m_frameRate = std::min(m_frameRate, kMaxFrameRate);
        } else {
            // Presentations get a fixed rate and the plain format size; their step table is not
            // rebuilt here.
            m_frameRate = kPresentationFrameRate;
            m_sendSize = formatSize(format);
        }
        maxSize = m_maxSize;
        sendSize = m_sendSize;
        frameRate = m_frameRate;
    }

    UniRef<FrameProducer> source;
    if (mm) {
        // The frame producer returned by the media manager is adopted. The line's output size is
        // set before any encoder reads from it.
        source = UniRef<FrameProducer>::adopt(mm->createLineFrameProducer(m_lineIndex, m_presentation));
        mm->setLineOutputSize(m_lineIndex, sendSize.width, sendSize.height, m_presentation);
    }
    UniRef<VideoEncoder> encoder;
    if (source) {
        // H.261 and H.263 encoders are built with the maximum size as their limit and then set to
        // the start size. H.264 is built at the start size directly, and only on hardware that
        // passes isAboveiPhone4. VP8, and H.264 elsewhere, get no encoder here and fail below.
        if (capClass == CAPCLASS_H261) {
            encoder = UniRef<VideoEncoder>(new VideoEncoderH261(this, source.get(), encoderBitrate, maxSize.width,
                                                                maxSize.height, capability, frameRate));
            encoder->setFrameSize(sendSize.width, sendSize.height);
            setOutputCodecCode(kCodeH261);
        } else if (capClass == CAPCLASS_H263) {
            auto* h263 = new VideoEncoderH263(this, source.get(), encoderBitrate, maxSize.width, maxSize.height,
                                              capability, frameRate);
            encoder = UniRef<VideoEncoder>(h263);
            encoder->setFrameSize(sendSize.width, sendSize.height);
            setOutputCodecCode(h263->isRfc2429() ? kCode2429 : kCodeH263);
        } else if (capClass == CAPCLASS_H264 && iOSHardwareCapabilities::isAboveiPhone4()) {
            encoder = UniRef<VideoEncoder>(new VideoEncoderH264(this, source.get(), encoderBitrate, sendSize.width,
                                                                sendSize.height, capability, -1, frameRate));
            // Kept like the other classes so a recording holds the stream.
            setOutputCodecCode(kCodeH264);
        }
    }
    if (!encoder) {
        m_log->error("%s: INTERNAL ERROR: Cannot create encoder for negotiated output cap \"%s\"", name,
                     capability->getName().c_str());
        return false;
    }
    // Seeds the current rate so setBitrate's equality check compares against the rate the encoder
    // was built with.
    if (m_currentBitrate.load() <= 0) m_currentBitrate.store(encoderBitrate);
    {
        std::lock_guard<std::mutex> g(m_encoderLock);
        // After the swap, the local holds the previous encoder, if any.
        std::swap(m_encoder, encoder);
    }
    // A stage displaced here would keep running, held by its own codec.
    if (encoder) encoder->releaseCodec();
    return true;
}

void MediumHandlerV::releaseEncoder() {
    // Serialised with startEncoding by m_encodingLock. The encoder is moved out under the short
    // m_encoderLock, so stop and releaseCodec run without holding it.
    std::lock_guard<std::recursive_mutex> serial(m_encodingLock);
    UniRef<VideoEncoder> encoder;
    {
        std::lock_guard<std::mutex> g(m_encoderLock);
        encoder = std::move(m_encoder);
    }
    if (!encoder) return;
    encoder->stop();
    encoder->releaseCodec();
}

void MediumHandlerV::notifyCallEvent(int event) {
    if (m_core) m_core->notifyCallEvent(m_lineIndex, event, 0);
}

void MediumHandlerV::startEncoding() {
    std::lock_guard<std::recursive_mutex> serial(m_encodingLock);
    if (m_encodingClosed) return;
    UniRef<Capability> out = getCurrentOutputCapability();
    if (UniRef<VideoEncoder> encoder = getEncoder()) {
        UniRef<Capability> cap = encoder->getCapability();
        // An encoder built for a different or missing output capability is dropped first. Its
        // class and a compare result of 0 must both match for it to be kept.
        if (!cap || !out || cap->getClass() != out->getClass() || cap->compare(out.get(), 0) != 0) releaseEncoder();
    }
    if (!out) return;
    // An encoder is created only when none is left.
    if (!getEncoder() && !createEncoder(out.get())) return;
    UniRef<VideoEncoder> encoder = getEncoder();
    if (!encoder) return;
    if (MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr)
        mm->onVideoEncoderStarted(m_lineIndex, m_presentation);
    const bool wasRunning = encoder->isRunning();
    // The RTP timestamp offset is the time since creation on a 90-per-millisecond clock, so 2000
    // ms gives 180000. It is set only when the encoder was not already running.
    if (!wasRunning) {
        const uint32_t offset = static_cast<uint32_t>((nowMs() - m_creationMs) * 90);
        m_timestampOffset.store(offset);
        setRtpTimestampOffset(offset);
    }
    encoder->start();
    // The transmit event is raised on the first start, or when resuming after setBitrate paused
    // the stream.
    if ((!wasRunning && !m_startNotified.load()) || m_stopped.load())
        notifyCallEvent(m_presentation ? CALL_EVENT_VIDEO_H239_TX : CALL_EVENT_VIDEO_TX);
    m_startNotified.store(true);
    m_stopped.store(false);
}

void MediumHandlerV::setEncoding(bool on) {
    if (on)
        startEncoding();
    else
        releaseEncoder();
}

void MediumHandlerV::onOutputCapabilityChanged(Capability* capability) {
    // The previous capability is read before the base class replaces it. The two are then
    // compared.
    UniRef<Capability> previous = getCurrentOutputCapability();
    MediumHandler::onOutputCapabilityChanged(capability);
    const bool sends = (getChannelFlags() & TLC_MEDIUM_DIR_TX) != 0;
    // The encoder is kept if the new capability is not null and either this side does not
    // transmit, or the class and compare result match and an encoder exists. Any other case, a
    // null capability included, releases the encoder and restarts it only if canTransmit allows.
    if (capability && (!sends || (previous && previous->getClass() == capability->getClass() &&
                                  previous->compare(capability, 0) == 0 && getEncoder())))
        return;
    releaseEncoder();
    setEncoding(canTransmit());
}

// ---------------------------------------------------------------- bit rate

int MediumHandlerV::setBitrate(int bps) {
    const UniStr nameText = getName();
    const char* name = nameText.c_str();
    // The wanted rate is stored unclipped. Until the ramp ends, the applied rate is capped by the
    // current ramp step.
    m_wantedBitrate.store(bps);
    const int ramp = m_rampIndex.load();
    if (ramp < kRampSteps) bps = std::min(bps, kRampCaps[ramp]);
    // Returns 0 when the rate is unchanged or there is no encoder. With no encoder, the rate is
    // still stored for createEncoder to use.
    if (bps == m_currentBitrate.load()) {
        m_log->debug("%s: Ignoring new encoder bitrate (%d) bps. Not different from current one.", name, bps);
        return 0;
    }
    m_log->info("%s: Changing encoder bitrate to %d.", name, bps);
    UniRef<VideoEncoder> encoder = getEncoder();
    if (!encoder) {
        m_currentBitrate.store(bps);
        return 0;
    }
    // The encoder reports the rate it accepted. Zero, or a channel without the transmit direction,
    // pauses it.
    const int took = encoder->setBitrate(bps);
    m_log->debug("%s: Encoder bitrate set to %d (wanted=%d).", name, took, m_wantedBitrate.load());
    MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr;
    const bool started = took != 0 && (getChannelFlags() & TLC_MEDIUM_DIR_TX) != 0;
    if (started) {
        if (mm) mm->onVideoEncoderStarted(m_lineIndex, m_presentation);
        m_log->debug("%s: %s", name, encoder->isRunning() ? "Video encoder already started." : "Starting video encoder.");
        encoder->start();
        // A transmit event is raised when resuming from a pause or on the first start. A pause
        // event is raised only on the change from running to stopped.
        if (m_stopped.load() || !m_startNotified.load()) {
            m_startNotified.store(true);
            notifyCallEvent(m_presentation ? CALL_EVENT_VIDEO_H239_TX : CALL_EVENT_VIDEO_TX);
        }
    } else {
        m_log->debug("%s: %s", name, encoder->isRunning() ? "Stopping video encoder." : "Video encoder already stopped.");
        encoder->stop();
        if (mm) mm->onVideoEncoderStopped(m_lineIndex, m_presentation);
        if (!m_stopped.load())
            notifyCallEvent(m_presentation ? CALL_EVENT_VIDEO_H239_TX_PAUSED : CALL_EVENT_VIDEO_TX_PAUSED);
    }
    m_stopped.store(!started);
    m_currentBitrate.store(took);
    // A changed bitrate step limit can move the resolution. Presentations keep their size.
    if (!m_presentation) {
        std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
        const int step = std::min(getMaxStepForBitrate(took), kSteps);
        if (step != m_maxStepBitrate) {
            m_maxStepBitrate = step;
            updateResolution();
        }
    }
    return took;
}

// ---------------------------------------------------------------- per frame

void MediumHandlerV::onFrameEncoded(int codecValue, int failed, int width, int height, int frameType) {
    const int64_t now = nowMs();
    // Advances the bitrate ramp once per kRampIntervalMs while the medium is valid. It then
    // re-applies the wanted rate under the next cap, and after kRampSteps no cap applies.
    if (m_medium && m_medium->getState() == TlcMedium::VALID) {
        const int ramp = m_rampIndex.load();
        if (ramp < kRampSteps && now - m_rampLastMs.load() > kRampIntervalMs) {
            m_rampIndex.store(ramp + 1);
            m_rampLastMs.store(now);
            setBitrate(m_wantedBitrate.load());
        }
    }
    {
        std::lock_guard<std::mutex> g(m_statsLock);
        countFrame(m_txStats, codecValue, failed, width, height, frameType);
    }

    int seq = -1, payloadType = 0, flags = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
        // A peer request is applied at most once per kVavaSpacingMs after the first, and only at a
        // frame boundary. Consuming it sets m_pendingSeq to -1, so each request is applied once.
        if (m_pendingSeq < 0 || (m_vavaAppliedOnce && now - m_vavaAppliedMs < kVavaSpacingMs)) return;
        seq = m_pendingSeq;
        m_vavaSeq = m_pendingSeq;
        m_vavaSize = m_pendingSize;
        if (m_pendingFrameRate > 0.0) m_peerFrameRate = m_pendingFrameRate;
        m_pendingSeq = -1;
        m_vavaAppliedMs = now;
        m_vavaAppliedOnce = true;
        // The table is rebuilt from the stored camera geometry with the newly applied request
        // size.
        updateStepTable(m_cameraWidth, m_cameraHeight, m_cameraPixelAspect);

        double ceiling = m_presentation ? kPresentationFrameRate : kMaxFrameRate;
        UniRef<Capability> cap = getCurrentOutputCapability();
        if (auto* h264 = dynamic_cast<CapabilityVideoH264*>(cap.get())) {
            // The width squared, as the peers that answer these requests
            // expect: a lower rate than allowed is still valid.
            const int w16 = (m_steps[kSteps - 1].width + 15) & ~15;
            const double limit = w16 > 0 ? h264->getMaxMBPS() / (static_cast<double>(w16) * w16 / 256.0) : 0.0;
            if (limit > 0.0 && limit < ceiling) ceiling = limit;
            payloadType = h264->getPayloadType();
            flags = 7;
        }
        // The peer's rate is used only when it is positive and below the ceiling.
        const double rate = m_peerFrameRate > 0.0 && m_peerFrameRate < ceiling ? m_peerFrameRate : ceiling;
        m_log->info("%s: Setting %3.2f fps.", getName().c_str(), rate);
        m_frameRate = rate;
        UniRef<VideoEncoder> encoder = getEncoder();
        if (encoder) encoder->setFrameRate(rate);
        updateResolution();
        // The rate is set on the encoder again after updateResolution, so it is set after any
        // frame size change that step made.
        if (encoder) encoder->setFrameRate(rate);
    }
    // The reply carries the consumed sequence number. For non-H.264 capabilities, the payload type
    // and flags stay 0.
    if (m_medium) m_medium->vavaUpdate(seq, payloadType, flags);
}

void MediumHandlerV::onVideoFormatRequest(int seq, int payloadType, int width, int height, int flag, int fpsNum,
                                          int fpsDen) {
    // A missing or non-positive rate part becomes -1, which onFrameEncoded ignores.
    const double fps = fpsNum > 0 && fpsDen > 0 ? static_cast<double>(fpsNum) / fpsDen : -1.0;
    m_log->debug("RECEIVED VIDEO FORMAT REQUEST sn=%d pt=%d %dx%d %s %f fps", seq, payloadType, width, height,
                 flag ? "Live" : "H239", fps);
    // Zero or negative sizes are dropped. A valid request overwrites any earlier pending one, so
    // only the latest is applied.
    if (width < 1 || height < 1) return;
    std::lock_guard<std::recursive_mutex> g(m_resolutionLock);
    m_pendingSeq = seq;
    m_pendingSize = {width, height};
    m_pendingFrameRate = fps;
}

// The whole-number rate becomes the numerator over 1. A non-positive rate gives a denominator of
// 0, which becomes -1 fps.
void MediumHandlerV::onVideoFormatRequest(int seq, int payloadType, int width, int height, int frameRate, int flag) {
    // The medium hands on whole frames per second.
    onVideoFormatRequest(seq, payloadType, width, height, flag, frameRate, frameRate > 0 ? 1 : 0);
}
