#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ios/incall/InCallVideoController.h"
#include "ios/platform/BackgroundExecution.h"
#include "ios/platform/ui/Geometry.h"

class CADisplayLink;
class EAGLContext;
class EAGLView;
class InCall_MenuProtocol;
class UIEvent;
class UILabel;
class UITouchSet;
class UniLogger;
class VideoViewController;
struct Notification;

// The engine's in-call screen: its view is the GL drawing view the composer
// draws the call into at every display-link tick. Over the video it carries
// the in-call menu and a notification label; it lays out the local
// picture-in-picture per device orientation (draggable in landscape, and
// remembered across calls with "rememberlastpos"), stops drawing and covers
// the camera while the application is in the background, and makes sure
// the voice unit runs once a call is up.
//
// Main thread only, except the background-entry work, which runs on a
// thread of its own over a shared state: a controller that goes away while
// it runs cannot be reached by it.
class iosOGLViewController : public InCallVideoController {
public:
    static constexpr const char* kLogCategory = "vorlios.iosOGLViewController";
    static constexpr const char* kForceStartAudioUnitNotification = "VorliosNotificationForceStartAudioUnit";
    static constexpr const char* kInCallDataNotification = "VorliOS_CoreSDK_NotificationInCallData";
    static constexpr const char* kLineNotification = "VorliOS_CoreSDK_NotificationLine";
    static constexpr const char* kPipOriginXKey = "pip_origin_x";
    static constexpr const char* kPipOriginYKey = "pip_origin_y";
    // How long a notification text stays up after the last one.
    static constexpr int64_t kNotificationShowMs = 3000;
    static constexpr double kNotificationSlideSeconds = 0.5;
    // Landscape PiP: this share of the view's width, CIF-shaped.
    static constexpr float kLandscapePipWidth = 0.29f;
    static constexpr float kPortraitAspect = 4.0f / 3.0f;
    static constexpr float kTallPhoneAspect = 16.0f / 11.0f;
    // Every screen here has square pixels.
    static constexpr double kPixelAspectRatio = 1.0;

    // The plain initialiser: nothing to draw with, the first layout made.
    iosOGLViewController();
    // The composer's: draws with composer, asks core.
    iosOGLViewController(VorlixCore* core, VideoComposer_iOS* composer);
    // Hosted in an embedding application's view: loaded at once and handed
    // to the host.
    static std::shared_ptr<iosOGLViewController> makeHosted(VorlixCore* core, VideoComposer_iOS* composer,
                                                            VideoViewController* host);
    ~iosOGLViewController() override;

    // Life cycle.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidUnload() override;
    void didReceiveMemoryWarning() override;
    // Stops the audio unit and the camera, detaches the composer, drops
    // the menu, the label and the view. Waits for background work in
    // progress.
    void releaseResources();
    void resetState();

    // Drawing.
    void startAnimation();
    void stopAnimation() override;
    void drawFrame();
    int64_t animationFrameInterval() const { return m_animationFrameInterval; }
    // Ignored when not positive; a running display link takes it at once.
    void setAnimationFrameInterval(int64_t interval);
    bool isAnimating() const { return m_animating; }
    CADisplayLink* displayLink() const { return m_displayLink; }

    // The composer's questions.
    bool isPIPShown() const override;
    bool isRemoteShown() const override;
    bool isPresentationShown() const override;
    std::array<double, 4> PIPFrame() const override;
    int prevDeviceOrientation() const override { return static_cast<int>(m_prevDeviceOrientation); }
    CGRect pipRect() const { return m_pipFrame; }
    CGPoint pipCustomPos() const { return m_pipCustomPos; }

    // Layout.
    void setupReferenceFrameAndForceOrientation(bool force, int64_t orientation, bool updatePIP, const CGRect& frame);
    void updateViewForOrientation(int64_t orientation, VorlixCore* core, bool updatePIP);
    void savePipPosWithCore(VorlixCore* core);
    void restorePipPos();
    bool shouldAutorotateToInterfaceOrientation(int orientation) override;
    void willRotateToInterfaceOrientation(int orientation, double duration) override;
    void didRotateFromInterfaceOrientation(int fromOrientation) override;

    // Touches, from the screen's input.
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

    // Notifications.
    void applicationNotificationHandler(const Notification* notification);
    void dataNotificationHandler(const Notification& notification);

    // The notification label.
    void setupNotificationView();
    void updateNotificationLabel(const std::string* text, const CGRect& frame, double alpha);

    // Parts for the host, tests and the bench.
    InCall_MenuProtocol* menu() const { return m_inCallUI.get(); }
    UILabel* notificationLabel() const { return m_notificationLabel.get(); }
    EAGLView* glView() const { return m_glView.get(); }
    VideoViewController* hostView() const { return m_hostView; }
    bool callConnected() const { return m_callConnected; }
    bool isViewVisible() const { return m_isVisible; }
    int cameraPrivacyModeBackup() const;
    BackgroundExecution::TaskId backgroundTask() const { return m_bgTask; }
    bool enablePIPMove() const { return m_enablePIPMove; }
    void setEnablePIPMove(bool enable) { m_enablePIPMove = enable; }
    bool enableCameraSwitch() const { return m_enableCameraSwitch; }
    void setEnableCameraSwitch(bool enable) { m_enableCameraSwitch = enable; }

private:
    // What the background-entry thread shares with the controller.
    struct Shared {
        std::recursive_mutex cleanUpSyncMutex;
        bool shuttingDown = false;
        int cameraPrivacyModeBackup = -1;
    };

    void observe();
    void startBlock();
    void enterBackground();
    void showNotificationText(const std::string& text);
    void placeVisibleLabel(double width, double height);
    CGRect navigationFrame();
    static bool anyCallConnected(VorlixCore* core);

    UniLogger* m_logger;
    std::unique_ptr<InCall_MenuProtocol> m_inCallUI;
    int32_t m_notificationCounter = 0;
    std::shared_ptr<UILabel> m_notificationLabel;
    CGPoint m_prevTouchPoint;
    bool m_swipeGesture = false;
    bool m_animating = false;
    int64_t m_animationFrameInterval = 1;
    CADisplayLink* m_displayLink = nullptr;  // the loop holds it
    std::shared_ptr<EAGLView> m_glView;
    std::shared_ptr<EAGLContext> m_context;  // the view keeps it too
    VorlixCore* m_core = nullptr;
    BackgroundExecution::TaskId m_bgTask = BackgroundExecution::kInvalidTask;
    bool m_callConnected = true;
    std::shared_ptr<Shared> m_shared;
    VideoViewController* m_hostView = nullptr;
    bool m_isVisible = false;
    CGRect m_pipFrame;
    CGPoint m_pipCustomPos{-1, -1};
    int64_t m_prevDeviceOrientation = 1;
    bool m_customUI = false;
    bool m_enableCameraSwitch = true;
    bool m_enablePIPMove = true;
    bool m_released = false;
    // Delayed work on the main loop checks this, not the controller.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
