#include "engine/video/EngineVideo.h"

#include "base/logging/UniLogger.h"
#include "engine/video/FrameProducerVCompWrapper.h"
#include "engine/media/MediaManager.h"
#include "media/RendererVideoVComp.h"
#include "media/VideoComposer.h"
#include "media/VideoComposerDefaults.h"
#include "media/VideoComposerLayout.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/VideoDenoise.h"

namespace {

// Indexed by source value; 6 to 8 have no enumerator and read as unknown. Entries also serve as
// stream names looked up in VCOMP_MAIN.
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

// Indexed by destination value; these strings are the stream names given to addStream and the keys
// of each composer's layout entries.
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

// Names given to createVideoComposer and matched by findComposer.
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

// Source 7 (kRawCameraSource) is in range but also yields "VIDEO_SRC_UNKNOWN" from the table.
const char* EngineVideo::getSourceName(int source) {
    return validSource(source) ? kSourceNames[source] : "VIDEO_SRC_UNKNOWN";
}

const char* EngineVideo::getDestinationName(int destination) {
    return destination >= 0 && destination < VIDEO_DST_COUNT ? kDestinationNames[destination] : "VIDEO_DST_UNKNOWN";
}

const char* EngineVideo::getCompositorLineName(int composer) {
    return validComposer(composer) ? kComposerNames[composer] : "VCOMP_UNKNOWN";
}

// lineCount is clamped to 1 or 2: 0 or -3 gives 1, 5 gives 2. m_lineCount must be set before
// setupComposers, which reads it.
EngineVideo::EngineVideo(VorlixCore* core, MediaManager* mediaManager, int lineCount)
    : m_core(core),
      m_mediaManager(mediaManager),
      m_logger(UniLogger::getLogger("EngineVideo")),
      m_lineCount(lineCount >= 2 ? 2 : 1) {
    // -1 in a route entry means the source shows in no stream of that composer.
    for (auto& row : m_routes)
        for (auto& e : row) e = -1;
    for (auto& c : m_consumers) c = 0;
    // Every source has its picture from the start (0 x 0 until a frame
    // arrives), so the slots never change under a reader.
    for (auto& image : m_images) image.reset(new UniImgBuffer());
    // The RGBA slots are filled the same way, so getSourceRGBA never meets an empty slot.
    for (auto& image : m_rgba) image.reset(new UniImgBuffer());
    // setupComposers and setCurrentLine run last, once every image exists and the line count is
    // final. With the current line already 0 and not streaming, setCurrentLine(0) skips
    // refreshLocalImage and only computes routing.
    m_denoiseReference.reset(new UniImgBuffer());
    setupComposers();
    setCurrentLine(0);
}

EngineVideo::~EngineVideo() {
    UniMutexLock g(m_lock);  // waits for a running user
    // No capturer lists this object any more: each listing holds a reference.
    for (auto& c : m_capturers) c.reset();
    // Assigning an empty array drops each composer reference while m_lock is still held.
    m_composers = {};
    m_denoisers = {};
}

// Only slots 0, 3 and, with two lines, 1 and 7 are filled here; the others stay empty until
// setComposer.
void EngineVideo::setupComposers() {
    if (!m_mediaManager) return;
    // Makes a software line composer with five named streams. The returned stream references are
    // not kept; later code reaches each stream by name through the layout or findStream.
    auto lineOut = [this](int slot) {
        UniRef<VideoComposer> c = m_mediaManager->createVideoComposer(kComposerNames[slot], VCOMP_CLASS_SOFTWARE);
        if (!c) return;
        for (const char* stream : {kDestinationNames[VIDEO_DST_LOCAL], kDestinationNames[VIDEO_DST_SLIDE_STARTING_CALL],
                                   kDestinationNames[VIDEO_DST_SLIDE_CALL_ON_HOLD],
                                   kDestinationNames[VIDEO_DST_RECORDING_OVERLAY],
                                   kDestinationNames[VIDEO_DST_SECONDARY_0_REMOTE]})
            UniRef<RendererVideoVComp>(c->addStream(stream));
        m_composers[static_cast<size_t>(slot)] = c;
        // The slot is stored before applyLineLayout, because that looks the composer up through
        // composerAt.
        applyLineLayout(slot, false);
    };
    lineOut(VCOMP_LINE_0_OUT);
    if (m_lineCount >= 2) {
        lineOut(VCOMP_LINE_1_OUT);
        // The line-1 presentation composer has the single VIDEO_DST_LOCAL_H239 stream and the
        // presentation layout.
        UniRef<VideoComposer> c =
            m_mediaManager->createVideoComposer(kComposerNames[VCOMP_LINE_1_H239_OUT], VCOMP_CLASS_SOFTWARE);
        if (c) {
            UniRef<RendererVideoVComp>(c->addStream(kDestinationNames[VIDEO_DST_LOCAL_H239]));
            VideoComposerLayout layout;
            c->getLayout(layout);
            VideoComposerDefaults::applyPresentationLayout(layout);
            c->setLayout(layout);
            m_composers[VCOMP_LINE_1_H239_OUT] = c;
        }
    }
    // VCOMP_MAIN uses the default class, unlike the software line composers.
    UniRef<VideoComposer> main = m_mediaManager->createVideoComposer(kComposerNames[VCOMP_MAIN], VCOMP_CLASS_DEFAULT);
    if (main) {
        for (int d : {VIDEO_DST_HEAD_UP_DISPLAY, VIDEO_DST_LOCAL, VIDEO_DST_MAIN_REMOTE, VIDEO_DST_REMOTE_H239})
            UniRef<RendererVideoVComp>(main->addStream(kDestinationNames[d]));
        VideoComposerLayout layout;
        main->getLayout(layout);
        layout.setFromString(VideoComposerDefaults::kMainLayout, m_logger);
        main->setLayout(layout);
        m_composers[VCOMP_MAIN] = main;
    }
}

// Rebuilds a line composer's layout from the line-out text. When keepLocal is set and the layout
// has a VIDEO_DST_LOCAL entry, that entry is saved first and written back over the text's version.
// An empty slot does nothing.
void EngineVideo::applyLineLayout(int slot, bool keepLocal) {
    VideoComposer* c = composerAt(slot);
    if (!c) return;
    VideoComposerLayout layout;
    c->getLayout(layout);
    InternalRendererVCompLayout local;
    const bool hadLocal = keepLocal && layout.getStreamLayout(kDestinationNames[VIDEO_DST_LOCAL], local);
    layout.setFromString(VideoComposerDefaults::kLineOutLayout, m_logger);
    if (hadLocal) layout.setStreamLayout(kDestinationNames[VIDEO_DST_LOCAL], local);
    c->setLayout(layout);
}

// Borrowed pointer without a new reference; null for an out-of-range or empty slot.
VideoComposer* EngineVideo::composerAt(int slot) const {
    return validComposer(slot) ? m_composers[static_cast<size_t>(slot)].get() : nullptr;
}

// ---- routing

void EngineVideo::route(int composer, int destination, int source) {
    // No range check, so callers pass valid values. Example: CAM holds VIDEO_DST_LOCAL (0) in
    // composer 0; route(0, 0, SLIDE_NO_WEBCAM) sets entry 14 to 0, then entry 0 goes from 0 to -1.
    // Sources holding other destinations keep them.
    auto& row = m_routes[static_cast<size_t>(composer)];
    row[static_cast<size_t>(source)] = destination;
    for (int s = 0; s < VIDEO_SRC_COUNT; ++s)
        if (s != source) {
            // compare_exchange_strong writes the observed value into held on failure, so held is
            // reset to destination on every pass.
            int held = destination;
            row[static_cast<size_t>(s)].compare_exchange_strong(held, -1);
        }
}

void EngineVideo::recomputeRouting() {
    const int cur = m_currentLine.load() == 1 ? 1 : 0;
    const bool camera = m_cameraAttached.load();
    for (int c = 0; c < VCOMP_COUNT; ++c) {
        switch (c) {
            case VCOMP_LINE_0_OUT:
            case VCOMP_LINE_1_OUT: {
                const int L = c - VCOMP_LINE_0_OUT;
                int local = VIDEO_SRC_CAM;
                // Priority for the line's local stream: screen grabber when grabbing and this line
                // shares, else the privacy slide, else the no-webcam slide without a camera, else
                // the camera.
                if (m_windowGrabbing.load() && m_lines[static_cast<size_t>(L)].sharing.load())
                    local = VIDEO_SRC_SCREEN_GRABBER;
                else if (m_privacy.load())
                    local = VIDEO_SRC_SLIDE_PRIVACY_MODE;
                else if (!camera)
                    local = VIDEO_SRC_SLIDE_NO_WEBCAM;
                route(c, VIDEO_DST_LOCAL, local);
                // The secondary stream shows the other line's remote video: L = 0 gives source 3,
                // L = 1 gives source 2.
                route(c, VIDEO_DST_SECONDARY_0_REMOTE, VIDEO_SRC_LINE_0_REMOTE + (1 - L));
                route(c, VIDEO_DST_RECORDING_OVERLAY, VIDEO_SRC_RECORDING_OVERLAY);
                // Written directly rather than through route, so the starting-call slide leaves
                // the composer without taking its destination from any other source.
                m_routes[static_cast<size_t>(c)][VIDEO_SRC_SLIDE_STARTING_CALL] = -1;
                route(c, VIDEO_DST_SLIDE_CALL_ON_HOLD, VIDEO_SRC_SLIDE_CALL_ON_HOLD);
                break;
            }
            case VCOMP_LOCAL_OUT_MONITOR:
                route(c, VIDEO_DST_LOCAL, camera ? VIDEO_SRC_CAM : VIDEO_SRC_SLIDE_NO_WEBCAM);
                break;
            case VCOMP_MAIN:
                route(c, VIDEO_DST_LOCAL,
                      m_lines[static_cast<size_t>(cur)].connected.load() ? VIDEO_SRC_LINE_0_LOCAL + cur : VIDEO_SRC_CAM);
                route(c, VIDEO_DST_MAIN_REMOTE, VIDEO_SRC_LINE_0_REMOTE + cur);
                route(c, VIDEO_DST_SECONDARY_0_REMOTE, VIDEO_SRC_LINE_0_REMOTE + (1 - cur));
                route(c, VIDEO_DST_HEAD_UP_DISPLAY, VIDEO_SRC_HEAD_UP_DISPLAY);
                route(c, VIDEO_DST_REMOTE_H239, VIDEO_SRC_LINE_0_REMOTE_H239 + cur);
                break;
            case VCOMP_LINE_0_H239_IN:
            case VCOMP_LINE_1_H239_IN:
                route(c, VIDEO_DST_REMOTE_H239, VIDEO_SRC_LINE_0_REMOTE_H239 + (c - VCOMP_LINE_0_H239_IN));
                break;
            case VCOMP_LINE_0_H239_OUT:
            case VCOMP_LINE_1_H239_OUT: {
                const int L = c - VCOMP_LINE_0_H239_OUT;
                // The slide shows when this line is on hold or when the current line, which may be
                // the other line, is sharing.
                const bool slide = m_lines[static_cast<size_t>(L)].onHold.load() ||
                                   m_lines[static_cast<size_t>(cur)].sharing.load();
                route(c, VIDEO_DST_LOCAL_H239, slide ? VIDEO_SRC_SLIDE_CALL_ON_HOLD : VIDEO_SRC_SCREEN_GRABBER);
                break;
            }
            default: break;
        }
    }
}

// -1 also covers out-of-range arguments; read without the lock.
int EngineVideo::getRoute(int composer, int source) const {
    if (!validComposer(composer) || !validSource(source)) return -1;
    return m_routes[static_cast<size_t>(composer)][static_cast<size_t>(source)].load();
}

int EngineVideo::getComposerIndex(int line, bool presentation) const {
    if (!validLine(line)) return -1;
    return presentation ? VCOMP_LINE_0_H239_OUT + line : VCOMP_LINE_0_OUT + line;
}

int EngineVideo::getRemoteSourceIndex(int line, bool presentation) const {
    if (!validLine(line)) return -1;
    return presentation ? VIDEO_SRC_LINE_0_REMOTE_H239 + line : VIDEO_SRC_LINE_0_REMOTE + line;
}

// ---- sources

int EngineVideo::setSource(int index, CapturerVideo* capturer) {
    // Only capturer sources 0 to 5 are accepted.
    if (index < 0 || index >= kCapturerSources) return 0;
    bool cameraRemoved = false;
    {
        UniMutexLock g(m_lock);
        auto& slot = m_capturers[static_cast<size_t>(index)];
        // Re-attaching the same capturer, or null to an empty slot, changes nothing and still
        // succeeds.
        if (slot.get() == capturer) return 1;
        if (slot) {
            // The old capturer stops calling this object before its reference is dropped.
            slot->removeListener(this);
            slot.reset();
        }
        // Clears the old capturer's last frame so it is not shown for the new one.
        emptyImage(index);
        // A camera change outside privacy mode resets both line layouts but keeps each
        // VIDEO_DST_LOCAL entry. With one line, slot 1 is empty and its call does nothing.
        if (index == VIDEO_SRC_CAM && !m_privacy.load()) {
            applyLineLayout(VCOMP_LINE_0_OUT, true);
            applyLineLayout(VCOMP_LINE_1_OUT, true);
        }
        if (capturer) {
            // The slot holds its own reference alongside the listener registration.
            slot = uniRetain(capturer);
            capturer->addListener(this);
        }
        if (index == VIDEO_SRC_CAM) {
            m_cameraAttached = capturer != nullptr;
            cameraRemoved = capturer == nullptr;
        }
        // Routing is rebuilt under the lock, so a concurrent setSource cannot interleave with it.
        recomputeRouting();
    }
    // Pushes run after the lock is released. The camera image is emptied again and pushed, and the
    // no-webcam slide pushed, so streams just routed to the slide show it.
    if (cameraRemoved) {
        emptyImage(VIDEO_SRC_CAM);
        pushSource(VIDEO_SRC_CAM);
        pushSource(VIDEO_SRC_SLIDE_NO_WEBCAM);
    }
    return 1;
}

int EngineVideo::clearSourceImage(int index) {
    if (index < 0 || index >= kCapturerSources) return 0;
    emptyImage(index);
    // Clearing the grabber's image also resets the presentation size to -1, as reported by
    // getPresentationOutputWidth and getPresentationOutputHeight.
    if (index == VIDEO_SRC_SCREEN_GRABBER) {
        m_presentationWidth = -1;
        m_presentationHeight = -1;
    }
    return 1;
}

bool EngineVideo::hasCapturer(int index) const {
    if (index < 0 || index >= kCapturerSources) return false;
    UniMutexLock g(m_lock);
    return static_cast<bool>(m_capturers[static_cast<size_t>(index)]);
}

// ---- composers

int EngineVideo::setComposerOutputSize(int composer, int width, int height) {
    // Zero or negative sizes are rejected before any composer is touched.
    if (width <= 0 || height <= 0) return 0;
    VideoComposer* c = composerAt(composer);
    switch (composer) {
        case VCOMP_LINE_0_OUT:
        case VCOMP_LINE_1_OUT:
            if (!c) return 0;
            c->setOutputSize(width, height);
            // composer equals the line index here (0 or 1). Without a camera and with that line's
            // encoder stopped, the composed picture at the new size is stored at once.
            if (!m_cameraAttached.load() && !m_lines[static_cast<size_t>(composer)].streaming.load())
                refreshLocalImage(composer);
            return 1;
        case VCOMP_LINE_0_H239_OUT:
            // The presentation size is recorded even when the slot is empty and 0 is returned.
            m_presentationWidth = width;
            m_presentationHeight = height;
            if (!c) return 0;
            c->setOutputSize(width, height);
            return 1;
        case VCOMP_LINE_1_H239_OUT:
            if (!c) return 0;
            c->setOutputSize(width, height);
            return 1;
        default: return 0;
    }
}

// Each line composer feeds its own unnamed-in-routing local source: 0 to 16, 1 to 17, 6 to 18, 7
// to 19.
FrameProducer* EngineVideo::createFrameProducer(int composer) {
    int source;
    switch (composer) {
        case VCOMP_LINE_0_OUT: source = VIDEO_SRC_LINE_0_LOCAL; break;
        case VCOMP_LINE_1_OUT: source = VIDEO_SRC_LINE_1_LOCAL; break;
        case VCOMP_LINE_0_H239_OUT: source = VIDEO_SRC_LINE_0_LOCAL_H239; break;
        case VCOMP_LINE_1_H239_OUT: source = VIDEO_SRC_LINE_1_LOCAL_H239; break;
        default: return nullptr;
    }
    VideoComposer* c = composerAt(composer);
    if (!c) return nullptr;
    return new FrameProducerVCompWrapper(this, c, source);
}

UniRef<VideoComposer> EngineVideo::findComposer(const char* name) {
    if (!name) return nullptr;
    // Slots 2 to 5 are searched; the line composers are never returned by name.
    for (int slot = VCOMP_LOCAL_OUT_MONITOR; slot <= VCOMP_LINE_1_H239_IN; ++slot) {
        VideoComposer* c = composerAt(slot);
        if (c && c->getName().view() == name) return uniRetain(c);
    }
    return nullptr;
}

UniRef<VideoComposer> EngineVideo::getComposer(int composer) const { return uniRetain(composerAt(composer)); }

// The old composer's reference is released by the assignment, without locking.
int EngineVideo::setComposer(int composer, VideoComposer* replacement) {
    if (!validComposer(composer)) return 0;
    m_composers[static_cast<size_t>(composer)] = uniRetain(replacement);
    return 1;
}

UniRef<RendererVideoVComp> EngineVideo::mainStream(const char* name) {
    VideoComposer* main = composerAt(VCOMP_MAIN);
    return main ? UniRef<RendererVideoVComp>(main->findStream(name)) : nullptr;
}

UniRef<RendererVideoVComp> EngineVideo::getLocalStream() { return mainStream(kDestinationNames[VIDEO_DST_LOCAL]); }

// Looks up a stream named by the source table, not the destination table.
UniRef<RendererVideoVComp> EngineVideo::getRemoteStream() { return mainStream(kSourceNames[VIDEO_SRC_LINE_0_REMOTE]); }

UniRef<RendererVideoVComp> EngineVideo::getRemotePresentationStream() {
    return mainStream(kSourceNames[VIDEO_SRC_LINE_0_REMOTE_H239]);
}

// When the layout has no entry for the destination, it is written back unchanged and 1 is still
// returned; only the enabled field is ever changed.
int EngineVideo::setDestinationEnabled(int composer, int destination, bool enabled) {
    VideoComposer* c = composerAt(composer);
    if (!c || destination < 0 || destination >= VIDEO_DST_COUNT) return 0;
    VideoComposerLayout layout;
    c->getLayout(layout);
    InternalRendererVCompLayout record;
    if (layout.getStreamLayout(kDestinationNames[destination], record)) {
        record.enabled = enabled ? 1 : 0;
        layout.setStreamLayout(kDestinationNames[destination], record);
    }
    c->setLayout(layout);
    return 1;
}

// The composed frame is valid only while locked, so it is stored before unlock. Frames that are
// not positive-size I420 are skipped. The push comes after unlock so the composer lock is not held
// during it.
void EngineVideo::refreshLocalImage(int line) {
    VideoComposer* c = composerAt(VCOMP_LINE_0_OUT + line);
    if (!c) return;
    int width = 0, height = 0, format = 0;
    const uint8_t* frame = c->lockComposedFrame(width, height, format);
    if (frame && format == PixelFormat::I420 && width > 0 && height > 0) {
        storeSourceImage(VIDEO_SRC_LINE_0_LOCAL + line, frame, -1, width, height, PixelFormat::I420);
        c->unlock();
        pushSource(VIDEO_SRC_LINE_0_LOCAL + line);
    } else {
        c->unlock();
    }
}

// ---- flags

int EngineVideo::setPrivacyMode(bool on) {
    m_privacy = on;
    recomputeRouting();
    // Unlike setSource, VIDEO_DST_LOCAL is not kept: the layout text's entry replaces it.
    for (int line = 0; line < m_lineCount; ++line) applyLineLayout(VCOMP_LINE_0_OUT + line, false);
    if (on) {
        pushSource(VIDEO_SRC_SLIDE_PRIVACY_MODE);
        // The privacy slide is also copied into the camera's own image; nothing is copied while
        // the slide is empty.
        copyImage(VIDEO_SRC_SLIDE_PRIVACY_MODE, VIDEO_SRC_CAM);
    } else if (!m_cameraAttached.load()) {
        pushSource(VIDEO_SRC_SLIDE_NO_WEBCAM);
    }
    return 1;
}

int EngineVideo::setWindowGrabbing(bool on) {
    m_windowGrabbing = on;
    recomputeRouting();
    return 1;
}

int EngineVideo::setVideoSharing(int line, bool on) {
    if (!validLine(line)) return 0;
    m_lines[static_cast<size_t>(line)].sharing = on;
    recomputeRouting();
    // Both slides are pushed because the routing change may have just moved a line's local stream
    // onto one.
    pushSource(VIDEO_SRC_SLIDE_PRIVACY_MODE);
    if (!m_cameraAttached.load()) pushSource(VIDEO_SRC_SLIDE_NO_WEBCAM);
    return 1;
}

bool EngineVideo::isVideoSharing(int line) const {
    return validLine(line) && m_lines[static_cast<size_t>(line)].sharing.load();
}

int EngineVideo::setLineOnHold(int line, bool on) {
    if (!validLine(line)) return 0;
    Line& l = m_lines[static_cast<size_t>(line)];
    l.onHold = on;
    recomputeRouting();
    // The hold slide is enabled only on a connected line; holding an unconnected line changes
    // routing but keeps the slide stream disabled.
    const bool show = on && l.connected.load();
    setDestinationEnabled(VCOMP_LINE_0_OUT + line, VIDEO_DST_SLIDE_CALL_ON_HOLD, show);
    if (show)
        pushSource(VIDEO_SRC_SLIDE_CALL_ON_HOLD);
    else if (!m_cameraAttached.load())
        pushSource(VIDEO_SRC_SLIDE_NO_WEBCAM);
    return 1;
}

int EngineVideo::setLineRecording(int line, bool on) {
    if (!validLine(line)) return 0;
    m_lines[static_cast<size_t>(line)].recording = on;
    recomputeRouting();
    // Both lines are visited whatever m_lineCount is; with one line slot 1 is empty and that call
    // does nothing.
    for (int l = 0; l < 2; ++l)
        setDestinationEnabled(VCOMP_LINE_0_OUT + l, VIDEO_DST_RECORDING_OVERLAY,
                              m_lines[static_cast<size_t>(l)].recording.load());
    return 1;
}

int EngineVideo::setLineConnected(int line, bool on) {
    if (!validLine(line)) return 0;
    Line& l = m_lines[static_cast<size_t>(line)];
    l.connected = on;
    // Connecting a line already on hold reruns setLineOnHold, which recomputes routing and now
    // enables the slide.
    if (on && l.onHold.load()) return setLineOnHold(line, true);
    recomputeRouting();
    return 1;
}

// Changes no routing; setComposerOutputSize and setCurrentLine read this flag.
int EngineVideo::setLineStreaming(int line, bool on) {
    if (!validLine(line)) return 0;
    m_lines[static_cast<size_t>(line)].streaming = on;
    return 1;
}

int EngineVideo::setCurrentLine(int line) {
    if (!validLine(line)) return 0;
    // Switching to a line whose encoder is stopped stores its composed picture first, so
    // VCOMP_MAIN's local stream has an image once routed to it.
    if (!m_lines[static_cast<size_t>(line)].streaming.load() && line != m_currentLine.load())
        refreshLocalImage(line);
    m_currentLine = line;
    recomputeRouting();
    return 1;
}

// ---- frame producers

void EngineVideo::addConsumer(int source) {
    // Out-of-range sources are ignored.
    if (validSource(source)) m_consumers[static_cast<size_t>(source)].fetch_add(1);
}

void EngineVideo::removeConsumer(int source) {
    if (!validSource(source)) return;
    // Only the drop from 1 to 0 empties the image, and only for capturer sources 0 to 5.
    if (m_consumers[static_cast<size_t>(source)].fetch_sub(1) == 1 && source < kCapturerSources)
        emptyImage(source);
}

int EngineVideo::getConsumerCount(int source) const {
    return validSource(source) ? m_consumers[static_cast<size_t>(source)].load() : 0;
}
