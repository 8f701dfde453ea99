#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/platform/PictureRings.h"
#include "ios/composer/ComposerGeometry.h"
#include "ios/incall/InCallVideoController.h"
#include "media/VideoComposer.h"

class UniLogger;
class VorlixCore;
class UIView;
class InCallVideoController;
class RendererVideoVComp_iOS;

// The main screen's composer on the phone: at every display-link tick, on
// the main loop, it draws the remote video, the received presentation and
// the local camera picture (as a picture-in-picture) with GL ES over a
// background of four corner colours. Pictures do not come through the
// composer's streams: the video routing puts them straight into three
// texture rings from its capture threads, and the drawing takes each
// ring's current slot. The streams exist because the routing makes them;
// they are not drawn.
//
// It also shows and hides the in-call screen: show pushes the in-call view
// controller onto the application's navigation controller, hide pops it.
// Every GL call and every view operation runs on the main loop.
class VideoComposer_iOS : public VideoComposer, public PictureRings {
public:
    static constexpr const char* kLogCategory = "zerevedivuzevor.VideoComposer_iOS";
    // Posted (object null) after the in-call screen was pushed / popped.
    static constexpr const char* kPushedNotification = "Notification_IOS_VIDEO_COMPOSER_PUSHED";
    static constexpr const char* kPoppedNotification = "Notification_IOS_VIDEO_COMPOSER_POPPED";
    // Side of the Y planes every slot allocates once per view set-up.
    static constexpr int kTextureSide = 2048;

    // core may be null (tests); it gives the background colours.
    VideoComposer_iOS(const char* name, VorlixCore* core);
    VideoComposer_iOS(const VideoComposer_iOS&) = delete;
    VideoComposer_iOS& operator=(const VideoComposer_iOS&) = delete;

    using VideoComposer::getTypeName;
    static const char* getTypeName() { return "VideoComposer_iOS"; }

    bool isValid() override { return true; }
    void setBackgroundColors(const UniColor& topLeft, const UniColor& topRight, const UniColor& bottomRight,
                             const UniColor& bottomLeft) override;
    // Locks and answers no frame: this composer draws on the screen only.
    uint8_t* lockComposedFrame(int& width, int& height, int& pixelFormat) override;
    void lock() override;
    void unlock() override;
    void setInterpolation(int) override {}
    // Queues the push or pop on the main loop and returns at once.
    bool show(bool visible) override;
    // The drawing size is the view's: false always; with both sides
    // positive it only passes through the lock.
    bool setOutputSize(int width, int height) override;
    void resetOutput() override {}

    // Engine threads: a new picture for a ring.
    void setRingImage(Ring ring, UniImgBuffer* image) override;

    // A stream stored a frame; streams are not drawn, so nothing happens.
    void onStreamFrame(RendererVideoVComp_iOS*) {}

    // Main loop only, with the in-call screen's GL context current.
    void setupGraphics(int width, int height);
    void draw(UIView* view, bool callConnected);
    void clearToBackground();
    void deleteGraphics();
    // deleteGraphics, then forgets the view controller without releasing
    // it (the controller calls this while it lets its own resources go).
    void releaseGraphics();
    // The push or pop itself; show queues it.
    void showVideoComposer(bool shown);

    // Take the stream rectangles from the stream-positions table; cleared
    // at every show.
    void setUseStreamPositions(bool on) { m_useStreamPositions = on; }
    bool getUseStreamPositions() const { return m_useStreamPositions; }
    bool isUniformBackground() const { return m_uniformBackground.load(std::memory_order_relaxed); }
    // The pushed in-call screen, or null. Main loop.
    std::shared_ptr<InCallVideoController> getViewController() const;
    VorlixCore* getCore() const { return m_core; }
    // What the composer's in-call screens reach it through.
    const std::shared_ptr<InCallVideoController::ComposerLink>& link() const { return m_link; }

    // The rectangle of a stream index as the next draw would use it.
    composer_geometry::StreamRect computeStreamRect(int index, bool callConnected);

protected:
    // The last release may come from any thread: the in-call screen is
    // stopped and let go on the main loop.
    ~VideoComposer_iOS() override;
    RendererVideoVComp* createStream(const char* name) override;

private:
    struct Graphics;

    void drawStream(Ring ring, const composer_geometry::StreamRect& rect);
    void drawSolidQuad(const composer_geometry::StreamRect& rect, const uint8_t rgba[4]);
    void drawTexturedQuad(Ring ring, const composer_geometry::StreamRect& rect,
                          const composer_geometry::Quad& texCoords);
    composer_geometry::ScreenAnswers askScreen() const;
    void drawBackground();

    UniLogger* m_logger;
    VorlixCore* m_core;
    std::unique_ptr<Graphics> m_gfx;  // rings, programs and the view controller
    std::shared_ptr<InCallVideoController::ComposerLink> m_link;
    composer_geometry::Point m_viewSize;
    bool m_useStreamPositions = false;
    bool m_navBarWasHidden = false;
    bool m_statusBarWasHidden = false;
    std::atomic<bool> m_uniformBackground{false};  // set by any thread, read by the draw
};
