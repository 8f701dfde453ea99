// The media manager's video side: the camera with its fall-backs, the
// filtered list of capture formats, the status slides and the per-line
// video hooks that drive the video routing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/streams/ArcHandler.h"
#include "base/devices/DeviceRegistry.h"
#include "base/logging/UniLogger.h"
#include "engine/video/EngineVideo.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixApplication.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCore.h"
#include "media/VideoComposer.h"
#include "codec/picture/FrameProducer.h"
#include "codec/picture/PixelFormat.h"

namespace {

using Guard = UniLockGuard<UniMutex>;

// Shortcut to the process-wide device enumerator.
GlobalDeviceEnumerator* registry() { return GlobalDeviceEnumerator::getInstance(); }

// Converts ns per frame to Hz: 33333333 gives about 30.0; zero or a negative interval gives 0
// instead of dividing.
double rateOf(int32_t nsPerFrame) { return nsPerFrame > 0 ? 1e9 / nsPerFrame : 0.0; }

// Within the rate window (strictly) of a target interval.
bool withinWindow(int32_t interval, int32_t target) {
    // Computed in 64 bits as |interval − target| × 100 < target × kRateWindowPercent, so the
    // products cannot overflow int32; the test is strict, so a gap of exactly the window is
    // outside.
    return std::llabs(static_cast<long long>(interval) - target) * 100 <
           static_cast<long long>(target) * MediaManager::kRateWindowPercent;
}

// An entry whose interval lies in neither the 60 Hz nor the 30 Hz window is treated as a fall-back
// entry by scanTarget.
bool isFallbackEntry(const VideoFormat& f) {
    return !withinWindow(f.nominalFrameInterval, MediaManager::kNsPerFrame60Hz) &&
           !withinWindow(f.nominalFrameInterval, MediaManager::kNsPerFrame30Hz);
}

// MJPG frames larger than the decoder limits in either dimension are unusable; other pixel formats
// never count as undecodable.
bool isUndecodable(const VideoFormat& f) {
    return f.pixelFormat == PixelFormat::MJPG &&
           (f.width > MediaManager::kMjpgMaxWidth || f.height > MediaManager::kMjpgMaxHeight);
}

// Formats the scan accepts: what the converters and the MJPG decoder take.
bool isScannable(int pixelFormat) {
    switch (pixelFormat) {
        case PixelFormat::I420:
        case PixelFormat::YUY2:
        case PixelFormat::UYVY:
        case PixelFormat::HDYC:
        case PixelFormat::YV12:
        case PixelFormat::NV12:
        case PixelFormat::MJPG:
            return true;
        default:
            return false;
    }
}

// The fall-back format may also be plain RGB.
bool isFallbackCandidate(int pixelFormat) {
    // NV12 is scannable but excluded here, while the four RGB layouts are accepted only for the
    // fall-back.
    switch (pixelFormat) {
        case PixelFormat::RGB15:
        case PixelFormat::RGB16:
        case PixelFormat::RGB24:
        case PixelFormat::RGB32:
            return true;
        default:
            return isScannable(pixelFormat) && pixelFormat != PixelFormat::NV12;
    }
}

// Blanks that align an index below 100 and a size up to 4 digits wide.
std::string indexPad(int index) { return index < 10 ? "  " : (index < 100 ? " " : ""); }

// Pads the "WxH" text to nine characters: "640x480" (7) gets two blanks, "1920x1080" (9) none, and
// longer text none.
std::string sizePad(const VideoFormat& f) {
    char size[32];
    const int n = std::snprintf(size, sizeof size, "%dx%d", f.width, f.height);
    return std::string(n < 9 ? static_cast<size_t>(9 - n) : 0, ' ');
}

}  // namespace

// Higher is preferred, from I420 (10) down to MJPG (1); any other format, NV12 among them, gets 0
// and ranks below MJPG. Sorting, scan replacement, the fall-back pick and auto-selection all use
// this ranking.
int MediaManager::getPixelFormatPreference(int pixelFormat) {
    switch (pixelFormat) {
        case PixelFormat::I420: return 10;
        case PixelFormat::YV12: return 9;
        case PixelFormat::YUY2: return 8;
        case PixelFormat::UYVY: return 7;
        case PixelFormat::HDYC: return 6;
        case PixelFormat::RGB32: return 5;
        case PixelFormat::RGB24: return 4;
        case PixelFormat::RGB16: return 3;
        case PixelFormat::RGB15: return 2;
        case PixelFormat::MJPG: return 1;
        default: return 0;
    }
}

// ---- sorting and listing

void MediaManager::sortVideoFormats(std::vector<VideoFormat>& formats) const {
    // Four stable passes, least significant key first: the last pass
    // decides, earlier ones break its ties.
    struct Pass {
        const char* name;
        double (*key)(const VideoFormat&);
    };
    // Captureless lambdas convert to the function pointers the table holds; the table is built
    // once as a function-local static.
    static const Pass passes[] = {
        {"format", [](const VideoFormat& f) { return static_cast<double>(getPixelFormatPreference(f.pixelFormat)); }},
        {"fps", [](const VideoFormat& f) { return rateOf(f.nominalFrameInterval); }},
        {"height", [](const VideoFormat& f) { return static_cast<double>(f.height); }},
        {"width", [](const VideoFormat& f) { return static_cast<double>(f.width); }},
    };
    // Each comparator uses >, so the order is descending: widest first, then tallest, then
    // fastest, then preferred pixel format; two 1280x720 entries at 60 and 30 Hz end with 60 Hz
    // first.
    for (const Pass& pass : passes) {
        m_logger->debug("Sorting video capture formats by %s ...", pass.name);
        std::stable_sort(formats.begin(), formats.end(),
                         [&](const VideoFormat& a, const VideoFormat& b) { return pass.key(a) > pass.key(b); });
    }
}

void MediaManager::logVideoFormats(const char* title, const UniStr& description) const {
    // Logs m_videoFormats; every caller here holds m_deviceLock during the scan.
    m_logger->info("%s video capture formats of device { %s }:", title, description.c_str());
    for (size_t i = 0; i < m_videoFormats.size(); ++i) {
        const VideoFormat& f = m_videoFormats[i];
        m_logger->info("  VideoFormat[%d] %s= %s%dx%d %5.2fHz %s", static_cast<int>(i),
                       indexPad(static_cast<int>(i)).c_str(), sizePad(f).c_str(), f.width, f.height,
                       rateOf(f.nominalFrameInterval), PixelFormat::getName(f.pixelFormat));
    }
}

// ---- the format scan

bool MediaManager::scanTarget(const VideoFormat& format, int32_t target, bool fallback) {
    // The target is clamped to what the format supports before the deviation check; a 60 Hz target
    // clamped to 33333333 ns deviates by +100% and is rejected.
    const int32_t f = format.clampFrameInterval(target);
    const double deviation = (static_cast<double>(f) - target) * 100.0 / target;
    if (std::fabs(deviation) > kRateWindowPercent) {
        if (fallback)
            m_logger->debug("    * Fallback: ignoring %3.2f Hz.", rateOf(f));
        else
            m_logger->debug("    * %3.2f Hz: ignoring %3.2f Hz.", rateOf(target), rateOf(f));
        return false;
    }
    if (fallback)
        m_logger->debug("    * Fallback: trying %3.2f Hz.", rateOf(f));
    else
        m_logger->debug("    * %3.2f Hz: trying %3.2f Hz.", rateOf(target), rateOf(f));

    const char* marker = fallback ? " [fallback]" : "";
    // skip always returns true: a duplicate or blocked offer still counts as served, so the caller
    // does not try the fall-back for this format; the warning is logged only above ERROR level.
    auto skip = [&](const char* why, const VideoFormat& entry) {
        if (m_logger->getLevel() > UniLogger::ERROR)
            m_logger->warn("    Skipping  %3.2f Hz %s(%s %3.2f Hz).", rateOf(f), fallback ? "[fallback] " : "", why,
                           rateOf(entry.nominalFrameInterval));
        return true;
    };
    VideoFormat* replace = nullptr;
    // Only entries with the same width and height are examined, and the first one that decides
    // ends the search.
    for (VideoFormat& entry : m_videoFormats) {
        if (entry.width != format.width || entry.height != format.height) continue;
        // Same size and same rate slot: the offer replaces the entry if its pixel format ranks
        // higher, else if its clamped interval is nearer the target, else it is skipped.
        if (withinWindow(entry.nominalFrameInterval, target)) {
            m_logger->debug("    Found already present %s%s.", entry.toString().c_str(), marker);
            const int have = getPixelFormatPreference(entry.pixelFormat);
            const int offer = getPixelFormatPreference(format.pixelFormat);
            if (have < offer) {
                m_logger->debug("    replacing %3.2f Hz - preferred format %s vs %s", rateOf(entry.nominalFrameInterval),
                                PixelFormat::getName(format.pixelFormat), PixelFormat::getName(entry.pixelFormat));
                replace = &entry;
                break;
            }
            const long long newError = std::llabs(static_cast<long long>(f) - target);
            const long long oldError = std::llabs(static_cast<long long>(entry.nominalFrameInterval) - target);
            if (newError < oldError) {
                m_logger->debug("    replacing %3.2f Hz - better ns error %d vs %d", rateOf(entry.nominalFrameInterval),
                                static_cast<int>(newError), static_cast<int>(oldError));
                replace = &entry;
                break;
            }
            return skip("duplicate of", entry);
        }
        m_logger->debug("    Found same area format %s.", entry.toString().c_str());
        const bool entryIsFallback = isFallbackEntry(entry);
        // A fall-back offer replaces only an existing fall-back entry with a lower rate; any other
        // same-size entry blocks it.
        if (fallback) {
            if (entryIsFallback && rateOf(entry.nominalFrameInterval) < rateOf(f)) {
                m_logger->debug("    replacing %3.2f Hz - better fps fallback", rateOf(entry.nominalFrameInterval));
                replace = &entry;
                break;
            }
            return skip("found", entry);
        }
        // A regular offer replaces a same-size fall-back entry; a same-size entry for the other
        // target does not block it, so 60 Hz is appended next to an existing 30 Hz entry of that
        // size.
        if (entryIsFallback) {
            m_logger->debug("    replacing %3.2f Hz - fallback not needed", rateOf(entry.nominalFrameInterval));
            replace = &entry;
            break;
        }
    }
    // The stored entry carries the clamped interval, not the camera's nominal one.
    VideoFormat added = format;
    added.nominalFrameInterval = f;
    if (f == target)
        m_logger->info("    Adding %5.2f Hz%s.", rateOf(f), marker);
    else
        m_logger->info("    Adding ~%5.2f Hz (%5.2f Hz, %+3.2f %%%s).", rateOf(target), rateOf(f), deviation, marker);
    // Replacement keeps the list position; order is restored by the sort after the scan.
    if (replace)
        *replace = added;
    else
        m_videoFormats.push_back(added);
    return true;
}

void MediaManager::scanVideoCaptureFormats(CapturerVideo* camera) {
    // The list is rebuilt from scratch under m_deviceLock; a null camera leaves it empty.
    Guard g(m_deviceLock);
    m_videoFormats.clear();
    if (!camera) return;
    const UniStr description = camera->toString();
    const int count = camera->getVideoFormatCount();
    if (m_logger->isDebugEnabled()) {
        // The debug listing sorts a separate copy, so it does not touch m_videoFormats.
        std::vector<VideoFormat> all;
        for (int i = 0; i < count; ++i) all.push_back(camera->getVideoFormat(i));
        sortVideoFormats(all);
        m_logger->debug("Listing all video capture formats of device { %s }", description.c_str());
        for (size_t i = 0; i < all.size(); ++i)
            m_logger->debug("  VideoFormat[%d] %s= %s%s", static_cast<int>(i), indexPad(static_cast<int>(i)).c_str(),
                            sizePad(all[i]).c_str(), all[i].toString().c_str());
    }
    m_logger->info("Scanning video capture formats of device { %s }", description.c_str());
    // Reset per scan so the decoder limit is warned about at most once per scan.
    m_mjpgLimitLogged = false;
    for (int i = 0; i < count; ++i) {
        const VideoFormat format = camera->getVideoFormat(i);
        m_logger->info("  VideoFormat[%d] = %s", i, format.toString().c_str());
        if (!format.isValid()) {
            m_logger->warn("  Skipping invalid VideoFormat[%d]", i);
            continue;
        }
        if (isUndecodable(format)) {
            if (!m_mjpgLimitLogged) {
                m_mjpgLimitLogged = true;
                m_logger->warn("  Max %s decoder size=%dx%d.", PixelFormat::getName(PixelFormat::MJPG), kMjpgMaxWidth,
                               kMjpgMaxHeight);
            }
            m_logger->warn("  Skipping undecodable VideoFormat[%d].", i);
            continue;
        }
        if (!isScannable(format.pixelFormat)) {
            m_logger->warn("  Skipping obsolete %s VideoFormat[%d].", PixelFormat::getName(format.pixelFormat), i);
            continue;
        }
        // Both targets are always tried, since scanTarget runs before ||, so one format can yield
        // both a 60 Hz and a 30 Hz entry.
        bool served = scanTarget(format, kNsPerFrame60Hz, false);
        served = scanTarget(format, kNsPerFrame30Hz, false) || served;
        if (served) continue;
        // Only formats serving neither target reach the fall-back, which uses the format's own
        // nominal interval as target.
        const int32_t own = format.nominalFrameInterval;
        if (own < 1) {
            m_logger->info("    Skipping  VideoFormat[%d] (invalid fps).", i);
            continue;
        }
        if (own > kMaxFallbackNsPerFrame) {
            m_logger->info("    Skipping  VideoFormat[%d] %3.2f fps (less than 15 fps).", i, rateOf(own));
            continue;
        }
        scanTarget(format, own, true);
    }
    logVideoFormats("Filtered", description);
    // With nothing left, a single fall-back format is taken and the sort is skipped.
    if (m_videoFormats.empty()) {
        takeFallbackVideoFormat(camera);
        return;
    }
    sortVideoFormats(m_videoFormats);
    logVideoFormats("Sorted", description);
}

void MediaManager::takeFallbackVideoFormat(CapturerVideo* camera) {
    m_logger->warn("No usable formats found. Falling back to highest resolution available.");
    const int count = camera->getVideoFormatCount();
    // best stays -1 until a candidate passes the filters; the first one is always kept.
    int best = -1;
    VideoFormat kept;
    // Area is width × height in int.
    auto area = [](const VideoFormat& f) { return f.width * f.height; };
    for (int i = 0; i < count; ++i) {
        const VideoFormat f = camera->getVideoFormat(i);
        if (!f.isValid() || isUndecodable(f) || !isFallbackCandidate(f.pixelFormat)) continue;
        m_logger->debug("  VideoFormat [%d]: %s area=%d\n", i, f.toString().c_str(), area(f));
        // A later candidate replaces the kept one only when it has a larger area, a shorter
        // shortest interval and a higher preference, all three together.
        const bool better = best >= 0 && area(f) > area(kept) &&
                            f.shortestFrameInterval < kept.shortestFrameInterval &&
                            getPixelFormatPreference(f.pixelFormat) > getPixelFormatPreference(kept.pixelFormat);
        if (best < 0 || better) {
            best = i;
            kept = f;
            m_logger->debug("  New best VideoFormat[%d]: %s area=%d\n", i, f.toString().c_str(), area(f));
        }
    }
    // No candidate leaves m_videoFormats empty.
    if (best < 0) return;
    m_logger->warn("  Adding VideoFormat[%d]: %s area=%d\n", best, kept.toString().c_str(), area(kept));
    // The shortest interval, the fastest rate, becomes the nominal one when known; otherwise a
    // positive nominal is kept, else the longest interval is used.
    if (kept.shortestFrameInterval > 0)
        kept.nominalFrameInterval = kept.shortestFrameInterval;
    else if (kept.nominalFrameInterval <= 0)
        kept.nominalFrameInterval = kept.longestFrameInterval;
    m_videoFormats.assign(1, kept);
    logVideoFormats("Fallback", camera->toString());
}

// ---- choosing a format

const VideoFormat* MediaManager::autoSelectBestCameraVideoFormat(int width, int height, double rate) {
    // The result points into m_videoFormats and stays valid only until the list changes;
    // selectVideoCaptureFormat copies it before use.
    Guard g(m_deviceLock);
    if (m_videoFormats.empty()) {
        m_logger->warn("autoSelectBestCameraVideoFormat(): no video formats found.");
        return nullptr;
    }
    const VideoFormat* best = nullptr;
    // Pass 1 skips formats whose fastest rate is unknown or below kMinAutoSelectFps; pass 2 runs
    // only when pass 1 found nothing and takes every format.
    for (int pass = 1; pass <= 2 && !best; ++pass) {
        if (pass == 2) m_logger->debug("No formats better than 14 fps found, retrying...");
        m_logger->debug("Searching VideoFormat best matching %dx%d %.2fHz.", width, height, rate);
        long long bestDistance = 0;
        for (const VideoFormat& f : m_videoFormats) {
            if (pass == 1 &&
                (f.shortestFrameInterval <= 0 || rateOf(f.shortestFrameInterval) < kMinAutoSelectFps)) {
                m_logger->debug("Skipping (less than 14 fps): %s", f.toString().c_str());
                continue;
            }
            // Only the width difference is squared: wide mismatches weigh most.
            const long long dw = static_cast<long long>(width) - f.width;
            // For a 1280x720 request, 1280x720 scores 0 and 1920x1080 scores 360 + 640² = 409960.
            const long long distance = std::llabs(static_cast<long long>(height) - f.height) + dw * dw;
            if (!best) {
                best = &f;
                bestDistance = distance;
                continue;
            }
            // A smaller distance wins; equal distances are decided by pixel-format preference,
            // then by a nominal rate nearer the requested one, and otherwise the earlier entry
            // stays.
            if (distance < bestDistance) {
                m_logger->debug("Partial best matching area is: %s", f.toString().c_str());
            } else if (distance == bestDistance) {
                const int offer = getPixelFormatPreference(f.pixelFormat);
                const int have = getPixelFormatPreference(best->pixelFormat);
                if (offer > have) {
                    m_logger->debug("Partial best matching format is: %s", f.toString().c_str());
                } else if (offer == have && std::fabs(rate - rateOf(f.nominalFrameInterval)) <
                                                std::fabs(rate - rateOf(best->nominalFrameInterval))) {
                    m_logger->debug("Partial best matching framerate is: %s", f.toString().c_str());
                } else {
                    continue;
                }
            } else {
                continue;
            }
            best = &f;
            bestDistance = distance;
        }
    }
    if (!best) {
        m_logger->error("Cannot find a valid VideoFormat.");
        return nullptr;
    }
    m_logger->info("Best VideoFormat matching %dx%d %.2fHz is: %s", width, height, rate, best->toString().c_str());
    return best;
}

bool MediaManager::selectVideoCaptureFormat(int width, int height, int nsPerFrame) {
    Guard g(m_deviceLock);
    // A non-positive size falls back to the configured maximum capture size, and then to the
    // built-in default.
    if (width <= 0 || height <= 0) {
        // The config is read only when the core has one; otherwise default parameters are used.
        const VorlixCfgParams cfg = m_core && m_core->getCfg() ? m_core->getCfgParams() : VorlixCfgParams();
        width = cfg.maxCaptureWidth();
        height = cfg.maxCaptureHeight();
        if (width <= 0 || height <= 0) {
            width = kDefaultCaptureWidth;
            height = kDefaultCaptureHeight;
        }
    }
    // A non-positive interval means 30 Hz.
    const double rate = rateOf(nsPerFrame > 0 ? nsPerFrame : kNsPerFrame30Hz);
    const VideoFormat* pick = autoSelectBestCameraVideoFormat(width, height, rate);
    if (!pick || !pick->isValid()) return false;
    // Copied before applying, so the applied value does not depend on the list entry.
    const VideoFormat chosen = *pick;
    return applyVideoCaptureFormat(chosen);
}

bool MediaManager::applyVideoCaptureFormat(const VideoFormat& format) {
    Guard g(m_deviceLock);
    const UniStr text = format.toString();
    if (!m_camera) {
        m_logger->warn("Cannot set video capture format %s: no capture device found.", text.c_str());
        return false;
    }
    m_logger->info("Setting video capture format %s...", text.c_str());
    // The format is set before the frame interval; if setting the format fails, the interval is
    // left untouched.
    if (!m_camera->setVideoFormat(format)) {
        m_logger->error("The requested capture format cannot be set.");
        return false;
    }
    m_camera->setFrameInterval(format.nominalFrameInterval);
    m_logger->info("Video capture format %s set.", text.c_str());
    return true;
}

// ---- the camera

CapturerVideo* MediaManager::createVideoCapturer(VorlixCfgParams& cfg, bool allowFallback) {
    Guard g(m_deviceLock);
    // Any previous camera is stopped and detached, and the format list cleared, before a new one
    // is chosen.
    dropCamera();
    m_videoFormats.clear();
    const UniStrArray names = registry()->getDeviceNames(UniDevice::CAPTURER_VIDEO);
    // A kNoDevice name or no capture devices at all leaves no camera, and the config is rewritten
    // to kNoDevice.
    if (cfg.cameraDevice.view() == kNoDevice || names.size() == 0) {
        // Nothing to open: the applied camera is "no device".
        cfg.cameraDevice = kNoDevice;
        return nullptr;
    }

    UniRef<CapturerVideo> device;
    // An empty name is not looked up; without allowFallback it then ends in the not-present error.
    if (!cfg.cameraDevice.isEmpty())
        device.reset(static_cast<CapturerVideo*>(registry()->getDevice(UniDevice::CAPTURER_VIDEO,
                                                                        cfg.cameraDevice.c_str())));
    if (allowFallback && (!device || !device->isValid())) {
        // Devices are tried by index until one is valid; if none is, the last one tried remains in
        // device.
        for (int i = 0; i < names.size(); ++i) {
            device.reset(static_cast<CapturerVideo*>(registry()->getDeviceAt(UniDevice::CAPTURER_VIDEO, i)));
            if (device && device->isValid()) break;
            m_logger->warn("Create an invalid capturer device (%s).", device ? device->getName().c_str() : "NULL");
        }
    }
    if (!device) {
        m_logger->error("Capture device is not present.");
        return nullptr;
    }
    // A device that failed initialization is still used, with a warning.
    if (!device->isValid())
        m_logger->warn("Capture device (%s) is available but initialization failed.", device->getName().c_str());
    // The config takes the name of the device actually opened.
    cfg.cameraDevice = device->getName();
    m_camera = device;
    scanVideoCaptureFormats(m_camera.get());

    const int w = cfg.cameraCaptureWidth, h = cfg.cameraCaptureHeight;
    const int f = cfg.cameraCaptureFormat, ns = cfg.cameraCaptureNsPerFrame;
    // If any of the four stored capture settings is unset, the format is auto-selected at the
    // maximum size and 30 Hz; otherwise an exact match on all four is applied, or else the nearest
    // to the stored size and rate.
    if (w < 1 || h < 1 || f < 1 || ns < 1) {
        selectVideoCaptureFormat(cfg.maxCaptureWidth(), cfg.maxCaptureHeight(), kNsPerFrame30Hz);
    } else {
        auto exact = std::find_if(m_videoFormats.begin(), m_videoFormats.end(), [&](const VideoFormat& v) {
            return v.width == w && v.height == h && v.pixelFormat == f && v.nominalFrameInterval == ns;
        });
        if (exact != m_videoFormats.end()) {
            const VideoFormat chosen = *exact;
            applyVideoCaptureFormat(chosen);
        } else {
            m_logger->error("Requested video format %dx%d %dns (%.2fHz) %s not found.", w, h, ns, rateOf(ns),
                            PixelFormat::getName(f));
            selectVideoCaptureFormat(w, h, ns);
        }
    }
    return m_camera.get();
}

void MediaManager::dropCamera() {
    if (!m_camera) return;
    // Stopped first: its thread may be delivering a frame right now.
    m_camera->stop(kDeviceStopTimeoutMs);
    // The engine's camera source is cleared only after the camera has stopped.
    if (EngineVideo* ev = getEngineVideo()) ev->setSource(VIDEO_SRC_CAM, nullptr);
    m_camera.reset();
}

bool MediaManager::reinitVideoSubsystem(VorlixCfgParams& cfg, bool allowFallback) {
    m_logger->info("Reinitialize video subsystem: cvWebcamAcquired_=%d", m_webcamAcquired ? 1 : 0);
    Guard g(m_deviceLock);
    // A camera that was stopped on purpose stays stopped in its successor.
    const bool oldStopped = m_camera && m_camera->getState() != Capturer::STATE_RUNNING;
    dropCamera();
    registry()->refresh(UniDevice::CAPTURER_VIDEO);
    // A camera asked for by name that opens no device is a failure, as a
    // missing microphone is; no name, or "-", asks for none.
    const UniStr asked = cfg.cameraDevice;
    const bool named = !asked.isEmpty() && asked.view() != kNoDevice;
    CapturerVideo* camera = createVideoCapturer(cfg, allowFallback);
    // Found also counts as true when no camera was asked for by name.
    const bool found = camera || !named;
    if (!found) m_logger->error("Video capture device \"%s\" not found.", asked.c_str());
    bool started = true;
    // The new camera is started only if the previous one was not stopped.
    if (camera && !oldStopped) started = camera->start(kDeviceStopTimeoutMs);
    bool attached = true;
    // setSource also runs with a null camera; only a result of 1 counts as attached.
    if (EngineVideo* ev = getEngineVideo()) attached = ev->setSource(VIDEO_SRC_CAM, camera) == 1;
    // Slides are reloaded on every reinitialization, whatever the camera outcome.
    loadStatusSlides(cfg);
    return found && started && attached;
}

void MediaManager::releaseVideoDevices() {
    Guard g(m_deviceLock);
    dropCamera();
    // The screen grabber is stopped before its reference is dropped.
    if (m_screenGrabber) m_screenGrabber->stop(kDeviceStopTimeoutMs);
    m_screenGrabber.reset();
    m_videoFormats.clear();
}

UniRef<CapturerVideo> MediaManager::getCamera() const {
    Guard g(m_deviceLock);
    // A reference is returned, so the camera stays alive for the caller after a later drop.
    return m_camera;
}

// ---- slides and denoise

void MediaManager::loadStatusSlides(const VorlixCfgParams& cfg) {
    Guard g(m_deviceLock);
    EngineVideo* ev = getEngineVideo();
    if (!ev) {
        m_logger->error("EngineVideo not created.");
        return;
    }
    // When app is null the archive is null and the function returns below, so app is non-null
    // where the table reads it.
    VorlixApplication* app = m_core ? m_core->getApplication() : nullptr;
    UniRef<ArcHandler> archive(app ? app->getResourceArchive() : nullptr);
    if (!archive) {
        m_logger->error("The default ArcHandler is NULL.");
        return;
    }
    struct Slide {
        int source;
        const char* label;
        // Null for slides that have no user setting; they always load the default.
        const UniStr* user;  // the configured replacement, if the slide has one
        UniStr fallback;
    };
    const Slide slides[] = {
        {VIDEO_SRC_RECORDING_OVERLAY, "recording", &cfg.recordingOverlay, app->getRecordingOverlaySlide()},
        {VIDEO_SRC_SLIDE_STARTING_CALL, "call start", nullptr, app->getCallStartSlide()},
        {VIDEO_SRC_SLIDE_AUDIO_ONLY, "audio only", &cfg.audioOnlySlide, app->getAudioOnlySlide()},
        {VIDEO_SRC_SLIDE_PRIVACY_MODE, "privacy mode", &cfg.privacyModeSlide, app->getPrivacyModeSlide()},
        {VIDEO_SRC_SLIDE_NO_WEBCAM, "no webcam", &cfg.noWebcamSlide, app->getNoWebcamSlide()},
        {VIDEO_SRC_SLIDE_CALL_ON_HOLD, "call on hold", nullptr, app->getCallOnHoldSlide()},
        {VIDEO_SRC_ICON_CPU_SATURATION, "cpu saturation", nullptr, app->getCPUIcon()},
        {VIDEO_SRC_ICON_HIGH_PCK_LOSS, "high packet loss", nullptr, app->getPacketLossIcon()},
        {VIDEO_SRC_ICON_ENCRYPTED_MEDIA, "encrypted media", nullptr, app->getEncryptedIcon()},
    };
    for (const Slide& s : slides) {
        // Sources numbered from VIDEO_SRC_ICON_CPU_SATURATION up are logged as icons, the others
        // as slides.
        const char* kind = s.source >= VIDEO_SRC_ICON_CPU_SATURATION ? "icon" : "slide";
        if (s.user && !s.user->isEmpty()) {
            m_logger->info("Loading user-configured \"%s\" %s: %s", s.label, kind, s.user->c_str());
            // A user file that loads ends this slide; if it fails, the default is tried next.
            if (ev->loadSlide(s.source, s.user->c_str(), archive.get())) continue;
            m_logger->warn("Failed to load user-configured \"%s\" %s, loading the default one: %s", s.label, kind,
                           s.fallback.c_str());
        } else {
            m_logger->info("Loading default \"%s\" %s: %s", s.label, kind, s.fallback.c_str());
        }
        if (!ev->loadSlide(s.source, s.fallback.c_str(), archive.get()))
            m_logger->error("No \"%s\" %s found!", s.label, kind);
    }
}

void MediaManager::applyVideoDenoise(const VorlixCfgParams& cfg) {
    Guard g(m_deviceLock);
    EngineVideo* ev = getEngineVideo();
    if (!ev) return;
    // -1 switches denoise off; any other value enables it and is passed on as the level.
    if (cfg.denoiseValue == -1) {
        if (!ev->setDenoiseEnabled(false, false)) m_logger->debug("Failed to disable Video Denoise");
        return;
    }
    if (!ev->setDenoiseEnabled(true, false)) m_logger->debug("Failed to enable Video Denoise");
    const bool set = ev->setDenoiseLevel(cfg.denoiseValue, false) == 1;
    m_logger->debug("%s capture Wiener denoise level %d", set ? "Setting" : "Failed to set", cfg.denoiseValue);
}

// ---- queries

int MediaManager::getVideoCaptureFormatCount() const {
    Guard g(m_deviceLock);
    return static_cast<int>(m_videoFormats.size());
}

int MediaManager::getVideoCaptureFormat(int index, int& width, int& height, int& nsPerFrame, int& pixelFormat) const {
    Guard g(m_deviceLock);
    // For an index outside the list, the out-parameters are left unchanged.
    if (index >= 0 && index < static_cast<int>(m_videoFormats.size())) {
        const VideoFormat& f = m_videoFormats[static_cast<size_t>(index)];
        width = f.width;
        height = f.height;
        nsPerFrame = f.nominalFrameInterval;
        pixelFormat = f.pixelFormat;
    }
    return 1;
}

std::vector<VideoFormat> MediaManager::getVideoCaptureFormats() const {
    Guard g(m_deviceLock);
    // A copy made under the lock.
    return m_videoFormats;
}

bool MediaManager::getCurrentCaptureFormat(int& width, int& height, int& pixelFormat, int& nsPerFrame,
                                           double& pixelAspect) const {
    Guard g(m_deviceLock);
    if (!m_camera) return false;
    width = m_camera->getWidth();
    height = m_camera->getHeight();
    pixelFormat = m_camera->getPixelFormat();
    nsPerFrame = m_camera->getFrameInterval();
    // The pixel aspect is always reported as 1.0.
    pixelAspect = 1.0;
    return true;
}

int MediaManager::videoCapturerPlatformQuery(int value) {
    Guard g(m_deviceLock);
    // 0 when there is no camera.
    return m_camera ? m_camera->platformQuery(value) : 0;
}

UniRef<VideoComposer> MediaManager::findVideoComposer(const UniStr& name) {
    Guard g(m_deviceLock);
    EngineVideo* ev = getEngineVideo();
    return ev ? ev->findComposer(name.c_str()) : nullptr;
}

// ---- per-line hooks

void MediaManager::setRemoteVideoSource(int line, CapturerVideo* capturer, bool presentation) {
    Guard g(m_deviceLock);
    EngineVideo* ev = getEngineVideo();
    if (!ev) return;
    const int source = ev->getRemoteSourceIndex(line, presentation);
    // A negative source index from the engine leaves the sources unchanged.
    if (source >= 0) ev->setSource(source, capturer);
}

FrameProducer* MediaManager::createLineFrameProducer(int line, bool presentation) {
    Guard g(m_deviceLock);
    EngineVideo* ev = getEngineVideo();
    return ev ? ev->createFrameProducer(ev->getComposerIndex(line, presentation)) : nullptr;
}

void MediaManager::setLineOutputSize(int line, int width, int height, bool presentation) {
    Guard g(m_deviceLock);
    m_logger->debug("Line %d%s: Setting output size=%dx%d\n", line, presentation ? "(h239)" : "", width, height);
    // Per-line sizes are stored only for main streams on valid lines; the composer is resized for
    // presentation streams too.
    if (line >= 0 && line < lineCount() && !presentation) {
        m_outputWidth[static_cast<size_t>(line)] = width;
        m_outputHeight[static_cast<size_t>(line)] = height;
    }
    if (EngineVideo* ev = getEngineVideo()) ev->setComposerOutputSize(ev->getComposerIndex(line, presentation), width, height);
}

void MediaManager::getLineOutputSize(int line, int& width, int& height) const {
    Guard g(m_deviceLock);
    // Zero for lines out of range.
    width = height = 0;
    if (line < 0 || line >= lineCount()) return;
    width = m_outputWidth[static_cast<size_t>(line)];
    height = m_outputHeight[static_cast<size_t>(line)];
}

void MediaManager::onVideoEncoderStarted(int line, bool presentation) {
    Guard g(m_deviceLock);
    EngineVideo* ev = getEngineVideo();
    // Presentation encoders never change the line's streaming state.
    if (ev && !presentation) ev->setLineStreaming(line, true);
}

void MediaManager::onVideoEncoderStopped(int line, bool presentation) {
    Guard g(m_deviceLock);
    EngineVideo* ev = getEngineVideo();
    if (ev && !presentation) ev->setLineStreaming(line, false);
}

void MediaManager::setLineOnHold(int line, bool onHold) {
    Guard g(m_deviceLock);
    // The hold flag is stored only for valid lines; the engine is told in every case.
    if (line >= 0 && line < lineCount()) m_lineOnHold[static_cast<size_t>(line)] = onHold;
    if (EngineVideo* ev = getEngineVideo()) ev->setLineOnHold(line, onHold);
}

bool MediaManager::isLineOnHold(int line) const {
    Guard g(m_deviceLock);
    return line >= 0 && line < lineCount() && m_lineOnHold[static_cast<size_t>(line)];
}

void MediaManager::setLineRecording(int line, bool on) {
    Guard g(m_deviceLock);
    if (EngineVideo* ev = getEngineVideo()) ev->setLineRecording(line, on);
}

void MediaManager::setCameraPrivacyMode(int mode) {
    bool changed = false;
    {
        Guard g(m_deviceLock);
        const bool on = mode != 0;
        if (EngineVideo* ev = getEngineVideo()) {
            const bool before = ev->getPrivacyMode();
            // changed is true only when the engine accepted the mode and it differs from the
            // previous state.
            changed = ev->setPrivacyMode(on) == 1 && before != on;
        }
        // Stored even without engine video; getCameraPrivacyMode reads this value only when there
        // is no engine video.
        m_cameraPrivacyMode = on ? 1 : 0;
    }
    // Told outside the lock: the application may call back in.
    if (changed && m_core && m_core->getApplication()) m_core->getApplication()->onCameraPrivacyMode(mode != 0 ? 1 : 0);
}

int MediaManager::getCameraPrivacyMode() const {
    Guard g(m_deviceLock);
    EngineVideo* ev = getEngineVideo();
    return ev ? (ev->getPrivacyMode() ? 1 : 0) : m_cameraPrivacyMode;
}

void MediaManager::setVideoSharing(int line, bool on) {
    Guard g(m_deviceLock);
    // A screen grabber would be set to its sharing rate here; Linux has none.
    if (EngineVideo* ev = getEngineVideo()) ev->setVideoSharing(line, on);
}

bool MediaManager::isVideoSharing(int line) const {
    Guard g(m_deviceLock);
    EngineVideo* ev = getEngineVideo();
    return ev && ev->isVideoSharing(line);
}

void MediaManager::setWindowGrabbing(bool fullScreen, uintptr_t window, bool force) {
    Guard g(m_deviceLock);
    // Grabbing is wanted for full screen or for a nonzero window handle.
    const bool wanted = fullScreen || window != 0;
    // The grabber is touched only when the target changes or force is set; turning grabbing off
    // also clears the last grabbed image.
    if (force || window != m_grabWindow || fullScreen != m_grabFullScreen) {
        m_grabFullScreen = fullScreen;
        if (wanted) {
            m_grabWindow = window;
            if (m_screenGrabber) m_screenGrabber->start(kDeviceStopTimeoutMs);
        } else {
            m_grabWindow = 0;
            if (m_screenGrabber) m_screenGrabber->stop(kDeviceStopTimeoutMs);
            if (EngineVideo* ev = getEngineVideo()) ev->clearSourceImage(VIDEO_SRC_SCREEN_GRABBER);
        }
    }
    // The engine is told the wanted state on every call, even when nothing changed.
    if (EngineVideo* ev = getEngineVideo()) ev->setWindowGrabbing(wanted);
}
