/*
 * Gives readable names to video sources, destinations and composers, and maps a call line to its
 * composer and remote source indices. The name tables are indexed by enum value, and each name
 * lookup falls back to an UNKNOWN name outside its range. Routes, held as composer by source, and
 * per-source consumer counts are atomics read without a lock through getRoute and
 * getConsumerCount.
 */
#include "engine/EngineVideo.h"

#include "base/UniLogger.h"
#include "engine/FrameProducerVCompWrapper.h"
#include "engine/MediaManager.h"
#include "media/RendererVideoVComp.h"
#include "media/VideoComposer.h"
#include "media/picture/VideoDenoise.h"

namespace {

// Indexed by source number, so the order must follow the source enum; entries 6 to 8 carry the
// unknown name, as does any index validSource rejects.
constexpr const char* kSourceNames[VIDEO_SRC_COUNT] = {
    "VIDEO_SRC_CAM",
    "VIDEO_SRC_SCREEN_GRABBER",
    "VIDEO_SRC_LINE_0_REMOTE",
    "VIDEO_SRC_LINE_1_REMOTE",
    "VIDEO_SRC_LINE_0_REMOTE_H239",
    "VIDEO_SRC_LINE_1_REMOTE_H239",
    "VIDEO_SRC_UNKNOWN",
    "VIDEO_SRC_UNKNOWN",
    "VIDEO_SRC_UNKNOWN",
    "VIDEO_SRC_RECORDING_OVERLAY",
    "VIDEO_SRC_SLIDE_STARTING_CALL",
    "VIDEO_SRC_SLIDE_AUDIO_ONLY",
    "VIDEO_SRC_SLIDE_PRIVACY_MODE",
    "VIDEO_SRC_SLIDE_CALL_ON_HOLD",
    "VIDEO_SRC_SLIDE_NO_WEBCAM",
    "VIDEO_SRC_HEAD_UP_DISPLAY",
    "VIDEO_SRC_LINE_0_LOCAL",
    "VIDEO_SRC_LINE_1_LOCAL",
    "VIDEO_SRC_LINE_0_LOCAL_H239",
    "VIDEO_SRC_LINE_1_LOCAL_H239",
    "VIDEO_SRC_ICON_CPU_SATURATION",
    "VIDEO_SRC_ICON_HIGH_PCK_LOSS",
    "VIDEO_SRC_ICON_ENCRYPTED_MEDIA",
};

// Indexed by destination number in enum order; getDestinationName checks the range itself against
// VIDEO_DST_COUNT.
constexpr const char* kDestinationNames[VIDEO_DST_COUNT] = {
    "VIDEO_DST_LOCAL",
    "VIDEO_DST_MAIN_REMOTE",
    "VIDEO_DST_SECONDARY_0_REMOTE",
    "VIDEO_DST_RECORDING_OVERLAY",
    "VIDEO_DST_SLIDE_STARTING_CALL",
    "VIDEO_DST_SLIDE_CALL_ON_HOLD",
    "VIDEO_DST_HEAD_UP_DISPLAY",
    "VIDEO_DST_LOCAL_H239",
    "VIDEO_DST_REMOTE_H239",
};

constexpr const char* kComposerNames[VCOMP_COUNT] = {
    "VCOMP_LINE_0_OUT",
    "VCOMP_LINE_1_OUT",
    "VCOMP_LOCAL_OUT_MONITOR",
    "VCOMP_MAIN",
    "VCOMP_LINE_0_H239_IN",
    "VCOMP_LINE_1_H239_IN",
    "VCOMP_LINE_0_H239_OUT",
    "VCOMP_LINE_1_H239_OUT",
};

}  // namespace

const char* EngineVideo::getSourceName(int source) {
    return validSource(source) ? kSourceNames[source] : "VIDEO_SRC_UNKNOWN";
}

const char* EngineVideo::getDestinationName(int destination) {
    return destination >= 0 && destination < VIDEO_DST_COUNT ? kDestinationNames[destination] : "VIDEO_DST_UNKNOWN";
}

const char* EngineVideo::getCompositorLineName(int composer) {
    return validComposer(composer) ? kComposerNames[composer] : "VCOMP_UNKNOWN";
}

// Stubs: the routing engine is being filled in.
EngineVideo::EngineVideo(VorlixCore* core, MediaManager* mediaManager, int lineCount)
    : m_core(core),
      m_mediaManager(mediaManager),
      m_logger(UniLogger::getLogger("EngineVideo")),
      m_lineCount(lineCount >= 2 ? 2 : 1) {
    // Every route starts at -1; before this the line count was clamped, so 3 lines give 2 and 0 or
    // a negative count give 1.
    for (auto& row : m_routes)
        for (auto& e : row) e = -1;
}

EngineVideo::~EngineVideo() = default;

void EngineVideo::onCapturedData(Capturer*, const void*, int) {}
FrameProducer* EngineVideo::createFrameProducer(int) { return nullptr; }
UniRef<RendererVideoVComp> EngineVideo::getLocalStream() { return nullptr; }
UniRef<RendererVideoVComp> EngineVideo::getRemoteStream() { return nullptr; }
UniRef<RendererVideoVComp> EngineVideo::getRemotePresentationStream() { return nullptr; }
int EngineVideo::setSource(int, CapturerVideo*) { return 0; }
int EngineVideo::clearSourceImage(int) { return 0; }
int EngineVideo::getComposerIndex(int line, bool presentation) const {
    if (!validLine(line)) return -1;
    return presentation ? VCOMP_LINE_0_H239_OUT + line : VCOMP_LINE_0_OUT + line;
}
int EngineVideo::getRemoteSourceIndex(int line, bool presentation) const {
    if (!validLine(line)) return -1;
    return presentation ? VIDEO_SRC_LINE_0_REMOTE_H239 + line : VIDEO_SRC_LINE_0_REMOTE + line;
}
int EngineVideo::setComposerOutputSize(int, int, int) { return 0; }
UniRef<VideoComposer> EngineVideo::findComposer(const char*) { return nullptr; }
int EngineVideo::setPrivacyMode(bool) { return 0; }
int EngineVideo::setWindowGrabbing(bool) { return 0; }
int EngineVideo::setVideoSharing(int, bool) { return 0; }
bool EngineVideo::isVideoSharing(int) const { return false; }
int EngineVideo::setLineOnHold(int, bool) { return 0; }
int EngineVideo::setLineRecording(int, bool) { return 0; }
int EngineVideo::setLineConnected(int, bool) { return 0; }
int EngineVideo::setLineStreaming(int, bool) { return 0; }
int EngineVideo::setCurrentLine(int) { return 0; }
int EngineVideo::setDestinationEnabled(int, int, bool) { return 0; }
int EngineVideo::storeSourceImage(int, const void*, int, int, int, int) { return 0; }
int EngineVideo::storeSourceRGBA(int, const void*, int, int, int, int) { return 0; }
bool EngineVideo::loadSlide(int, const char*, ArcHandler*) { return false; }
int EngineVideo::pushSource(int) { return 0; }
bool EngineVideo::setDenoiseEnabled(bool, bool) { return false; }
int EngineVideo::setDenoiseLevel(int, bool) { return 0; }
// A result of -1 means either no route set or an invalid composer or source; callers cannot tell
// these apart.
int EngineVideo::getRoute(int composer, int source) const {
    if (!validComposer(composer) || !validSource(source)) return -1;
    return m_routes[static_cast<size_t>(composer)][static_cast<size_t>(source)].load();
}
UniRef<VideoComposer> EngineVideo::getComposer(int) const { return nullptr; }
UniRef<UniImgBuffer> EngineVideo::getSourceImage(int) const { return nullptr; }
UniRef<UniImgBuffer> EngineVideo::getSourceRGBA(int) const { return nullptr; }
// An invalid source reads as 0 consumers instead of failing.
int EngineVideo::getConsumerCount(int source) const {
    return validSource(source) ? m_consumers[static_cast<size_t>(source)].load() : 0;
}
bool EngineVideo::hasCapturer(int) const { return false; }
void EngineVideo::addConsumer(int) {}
void EngineVideo::removeConsumer(int) {}
bool EngineVideo::copyCameraImage(UniImgBuffer*, int&, int&) { return false; }
