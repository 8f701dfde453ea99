#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "base/threads/Runnable.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "media/Capturer.h"
#include "codec/picture/UniImgBuffer.h"

class ArcHandler;
class FrameProducer;
class MediaManager;
class RendererVideoVComp;
class UniLogger;
class VideoComposer;
class VideoDenoise;
class VorlixCore;

// Video sources: what a picture comes from.
enum EngineVideoSrc : int {
    VIDEO_SRC_CAM = 0,
    VIDEO_SRC_SCREEN_GRABBER = 1,
    VIDEO_SRC_LINE_0_REMOTE = 2,
    VIDEO_SRC_LINE_1_REMOTE = 3,
    VIDEO_SRC_LINE_0_REMOTE_H239 = 4,
    VIDEO_SRC_LINE_1_REMOTE_H239 = 5,
    VIDEO_SRC_RECORDING_OVERLAY = 9,
    VIDEO_SRC_SLIDE_STARTING_CALL = 10,
    VIDEO_SRC_SLIDE_AUDIO_ONLY = 11,
    VIDEO_SRC_SLIDE_PRIVACY_MODE = 12,
    VIDEO_SRC_SLIDE_CALL_ON_HOLD = 13,
    VIDEO_SRC_SLIDE_NO_WEBCAM = 14,
    VIDEO_SRC_HEAD_UP_DISPLAY = 15,
    VIDEO_SRC_LINE_0_LOCAL = 16,
    VIDEO_SRC_LINE_1_LOCAL = 17,
    VIDEO_SRC_LINE_0_LOCAL_H239 = 18,
    VIDEO_SRC_LINE_1_LOCAL_H239 = 19,
    VIDEO_SRC_ICON_CPU_SATURATION = 20,
    VIDEO_SRC_ICON_HIGH_PCK_LOSS = 21,
    VIDEO_SRC_ICON_ENCRYPTED_MEDIA = 22,
    VIDEO_SRC_COUNT = 23,
};

// Destinations: the names of the streams inside a composer.
enum EngineVideoDst : int {
    VIDEO_DST_LOCAL = 0,
    VIDEO_DST_MAIN_REMOTE = 1,
    VIDEO_DST_SECONDARY_0_REMOTE = 2,
    VIDEO_DST_RECORDING_OVERLAY = 3,
    VIDEO_DST_SLIDE_STARTING_CALL = 4,
    VIDEO_DST_SLIDE_CALL_ON_HOLD = 5,
    VIDEO_DST_HEAD_UP_DISPLAY = 6,
    VIDEO_DST_LOCAL_H239 = 7,
    VIDEO_DST_REMOTE_H239 = 8,
    VIDEO_DST_COUNT = 9,
};

// Composer slots. 0/1 and 6/7 make each line's outgoing pictures; 2 to 5
// are display composers.
enum EngineVideoComposer : int {
    VCOMP_LINE_0_OUT = 0,
    VCOMP_LINE_1_OUT = 1,
    VCOMP_LOCAL_OUT_MONITOR = 2,
    VCOMP_MAIN = 3,
    VCOMP_LINE_0_H239_IN = 4,
    VCOMP_LINE_1_H239_IN = 5,
    VCOMP_LINE_0_H239_OUT = 6,
    VCOMP_LINE_1_H239_OUT = 7,
    VCOMP_COUNT = 8,
};

// Composer classes of MediaManager::createVideoComposer.
enum VideoComposerClass : int {
    VCOMP_CLASS_DEFAULT = 0,
    VCOMP_CLASS_SOFTWARE = 1,
    VCOMP_CLASS_OPENGL = 2,
};

// Connects every video source of the engine (camera, grabber, each line's
// decoded video, status slides, overlays) with the composers that make each
// line's outgoing picture and the picture the user sees. It keeps the latest
// image of each source and derives from the flags (privacy, hold, sharing,
// recording, connected) which source shows in which stream: the routing
// table is always recomputed from the flags, never edited.
//
// Frames arrive on capture threads, flags on the JSON worker, core and call
// threads. The lock guards the capturer slots; each image has its own lock,
// held while it is written or copied. Routing entries are atomics read
// without the lock: a reader sees an old or a new entry, never a torn one.
// Composers and their streams lock themselves.
class EngineVideo : public ListenerCapturer, public Runnable {
public:
    static constexpr int kCapturerSources = 6;  // sources 0..5 take capturers
    static constexpr int kSlideWidth = 352;     // raw ".RGBA" slides
    static constexpr int kSlideHeight = 288;
    static constexpr int kDenoiseStrength = 1024;
    // Unnamed source holding the camera frame before denoising (6 and 8
    // carry nothing).
    static constexpr int kRawCameraSource = 7;

    // The media manager creates the composers; without one (null) every
    // slot stays empty.
    EngineVideo(VorlixCore* core, MediaManager* mediaManager, int lineCount);
    EngineVideo(const EngineVideo&) = delete;
    EngineVideo& operator=(const EngineVideo&) = delete;
    ~EngineVideo() override;

    // "VIDEO_SRC_UNKNOWN", "VIDEO_DST_UNKNOWN", "VCOMP_UNKNOWN" outside range.
    static const char* getSourceName(int source);
    static const char* getDestinationName(int destination);
    static const char* getCompositorLineName(int composer);

    // No thread of its own: returns at once.
    void run() override {}

    // A frame of an attached source capturer, on its thread.
    void onCapturedData(Capturer* capturer, const void* data, int length) override;
    // The frame source of a line's encoder: composers 0, 1, 6, 7; null for
    // the display composers, an empty slot or a bad index. First reference
    // for the caller.
    virtual FrameProducer* createFrameProducer(int composer);
    // Streams "VIDEO_DST_LOCAL", "VIDEO_SRC_LINE_0_REMOTE" and
    // "VIDEO_SRC_LINE_0_REMOTE_H239" of VCOMP_MAIN, or null.
    virtual UniRef<RendererVideoVComp> getLocalStream();
    virtual UniRef<RendererVideoVComp> getRemoteStream();
    virtual UniRef<RendererVideoVComp> getRemotePresentationStream();

    // Operations answer 1 on success and 0 on a bad argument unless said.
    // Attaches (or with null detaches) the capturer of source 0..5.
    int setSource(int index, CapturerVideo* capturer);
    // Empties the image of source 0..5.
    int clearSourceImage(int index);
    // 0/1 (people) or 6/7 (presentation); -1 for a line that does not exist.
    int getComposerIndex(int line, bool presentation) const;
    // 2/3 (people) or 4/5 (presentation); -1 likewise.
    int getRemoteSourceIndex(int line, bool presentation) const;
    int setComposerOutputSize(int composer, int width, int height);
    // Display composer (slots 2 to 5) of that name, or null.
    UniRef<VideoComposer> findComposer(const char* name);

    int setPrivacyMode(bool on);
    bool getPrivacyMode() const { return m_privacy.load(); }
    int setWindowGrabbing(bool on);
    int setVideoSharing(int line, bool on);
    bool isVideoSharing(int line) const;
    int setLineOnHold(int line, bool on);
    int setLineRecording(int line, bool on);
    // Whether the line's latest call state is CONNECTED.
    int setLineConnected(int line, bool on);
    // Start and stop of the line's people video encoder.
    int setLineStreaming(int line, bool on);
    int setCurrentLine(int line);
    int setDestinationEnabled(int composer, int destination, bool enabled);

    // Keep a frame as the source's image (converted to I420, I420A for
    // RGB32 and I420A input) or as its RGBA image. A length of 0 only
    // resizes; a negative length means the whole picture.
    int storeSourceImage(int source, const void* data, int length, int width, int height, int pixelFormat);
    int storeSourceRGBA(int source, const void* data, int length, int width, int height, int pixelFormat);
    // Swaps a whole I420 picture in as the source's image (no copy); the
    // caller gets the image's old block back.
    void takeSourceImage(int source, UniImgBuffer& picture);
    // The picture a capturer offers with the delivery of data (I420 of this
    // size) to be taken over, or null.
    static UniImgBuffer* offeredPicture(CapturerVideo* capturer, const uint8_t* data, int width, int height,
                                        int pixelFormat);
    // A ".RGBA" (raw 352 x 288) or BMP resource as the source's picture;
    // the source is pushed in every case. True when a picture was stored.
    bool loadSlide(int source, const char* name, ArcHandler* archive);
    // Shows the source's current image in every stream it is routed to.
    int pushSource(int source);

    // The camera's denoiser (there is none for the presentation camera).
    bool setDenoiseEnabled(bool on, bool presentation);
    int setDenoiseLevel(int level, bool presentation);
    bool isDenoiseEnabled() const { return m_denoiseEnabled.load(); }

    // ---- queries (tests, the media manager)
    int getLineCount() const { return m_lineCount; }
    int getCurrentLine() const { return m_currentLine.load(); }
    // Destination showing source in composer, or -1.
    int getRoute(int composer, int source) const;
    UniRef<VideoComposer> getComposer(int composer) const;
    // Puts another composer into a slot (a platform's or a test's own):
    // routing and pushes use it from then on. Call before frames flow.
    int setComposer(int composer, VideoComposer* replacement);
    // The source's image / RGBA image (null before the first).
    UniRef<UniImgBuffer> getSourceImage(int source) const;
    UniRef<UniImgBuffer> getSourceRGBA(int source) const;
    int getConsumerCount(int source) const;
    bool hasCapturer(int index) const;
    int getPresentationOutputWidth() const { return m_presentationWidth.load(); }
    int getPresentationOutputHeight() const { return m_presentationHeight.load(); }

    // ---- for FrameProducerVCompWrapper
    void addConsumer(int source);
    void removeConsumer(int source);
    // Copies source 0's image into buffer (under the image's lock); false
    // when there is none.
    bool copyCameraImage(UniImgBuffer* buffer, int& width, int& height);

private:
    struct Line {
        std::atomic<bool> recording{false};
        std::atomic<bool> streaming{false};
        std::atomic<bool> sharing{false};
        std::atomic<bool> connected{false};
        std::atomic<bool> onHold{false};
    };

    bool validLine(int line) const { return line >= 0 && line < m_lineCount; }
    static bool validSource(int s) { return s >= 0 && s < VIDEO_SRC_COUNT; }
    static bool validComposer(int c) { return c >= 0 && c < VCOMP_COUNT; }

    VideoComposer* composerAt(int slot) const;
    UniRef<RendererVideoVComp> mainStream(const char* name);
    void setupComposers();
    // The line-output layout text on a line composer; keepLocal leaves its
    // VIDEO_DST_LOCAL entry as it is.
    void applyLineLayout(int slot, bool keepLocal);
    void recomputeRouting();
    // source shows in destination; other sources of the composer that
    // showed destination lose it.
    void route(int composer, int destination, int source);

    // Images (each under its own lock).
    void emptyImage(int source);
    // Copies one source's image into another's; false when from is empty.
    bool copyImage(int from, int to);
    // Converts a frame into image (created format target); false when the
    // data is shorter than the frame.
    static bool convertInto(UniImgBuffer* image, const uint8_t* data, int length, int width, int height,
                            int pixelFormat);
    // Hands the source's image to one stream by the stream's format; the
    // RGBA copy is made once per push (converted remembers it).
    void putImage(RendererVideoVComp* stream, int source, bool& converted);
    void refreshLocalImage(int line);
    void denoiseCamera(const uint8_t* data, int length, int width, int height, int pixelFormat);
    // The platform composer's texture rings, when VCOMP_MAIN is one.
    void handToPlatform(int source, bool presentation, bool local);
    // offered: the camera's picture to take over when the plain path stores
    // it (null: copied).
    bool storeCamera(const uint8_t* data, int length, int width, int height, int pixelFormat,
                     UniImgBuffer* offered = nullptr);

    VorlixCore* m_core;
    MediaManager* m_mediaManager;
    UniLogger* m_logger;
    int m_lineCount;
    std::atomic<int> m_currentLine{0};
    mutable UniMutex m_lock;

    std::array<UniRef<CapturerVideo>, kCapturerSources> m_capturers;
    std::array<UniRef<UniImgBuffer>, VIDEO_SRC_COUNT> m_images;
    std::array<UniRef<UniImgBuffer>, VIDEO_SRC_COUNT> m_rgba;
    std::array<std::atomic<int>, VIDEO_SRC_COUNT> m_consumers{};
    std::array<UniRef<VideoComposer>, VCOMP_COUNT> m_composers;
    std::array<std::array<std::atomic<int>, VIDEO_SRC_COUNT>, VCOMP_COUNT> m_routes;

    std::atomic<bool> m_cameraAttached{false};
    std::atomic<bool> m_privacy{false};
    std::atomic<bool> m_windowGrabbing{false};
    std::array<Line, 2> m_lines;
    std::atomic<int> m_presentationWidth{-1};
    std::atomic<int> m_presentationHeight{-1};

    std::array<UniRef<VideoDenoise>, 3> m_denoisers;
    std::atomic<bool> m_denoiseEnabled{false};
    UniRef<UniImgBuffer> m_denoiseReference;
};
