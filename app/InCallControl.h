#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/CallHandler.h"
#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/Geometry.h"

class UIView;

// The in-call control the call handler creates: the application's
// InCallControl unless a test installs another.
class InCallControlFactory {
public:
    using Maker = std::function<std::shared_ptr<qel::InCallProtocol>()>;
    // Null restores the application's InCallControl.
    static void install(Maker maker);
    static std::shared_ptr<qel::InCallProtocol> create();
};

// A control that only keeps its core (tests of the call handler).
class NullInCallControl : public qel::InCallProtocol {
public:
    void setQelCore(qel::InCallCore* core) override { m_core = core; }
    void activateControls() override {}
    void deactivateControls() override {}
    qel::InCallCore* core() const { return m_core; }

private:
    qel::InCallCore* m_core = nullptr;
};

// Regroups the engine's built-in in-call menus: the three panels move to
// the top right corner, the six main buttons become two columns of three,
// and every button gets rounded corners and a thin black border. It
// creates no control: it takes the menus' views from the engine's video
// view by position and changes only frames and looks, so the buttons keep
// their codes and behaviour.
//
// The positions are the order in which the engine's menus add their views
// to the video view: 0 the main bar, 1 the camera-control pad, 3 the
// keypad. The menus place their views again on every rotation; the
// half-second delays let these frames win.
//
// Main thread only. The core is not owned (the call handler and the
// controller outlive the control); the views are held until the next
// activation.
class InCallControl : public qel::InCallProtocol,
                      public PlatformObject,
                      public std::enable_shared_from_this<InCallControl> {
public:
    static constexpr int64_t kArrangeDelayMs = 500;
    static constexpr size_t kStandardButtonsIndex = 0;
    static constexpr size_t kFECCIndex = 1;
    static constexpr size_t kKeypadIndex = 3;
    static constexpr int kStandardColumns = 2;
    static constexpr int kFECCColumns = 4;
    static constexpr int kKeypadColumns = 3;
    static constexpr double kCornerRadius = 6.5;
    static constexpr double kBorderWidth = 1;
    // The keypad keys' image box, in points.
    static constexpr double kKeyImageWidth = 13;
    static constexpr double kKeyImageHeight = 15;

    InCallControl();
    ~InCallControl() override;
    InCallControl(const InCallControl&) = delete;
    InCallControl& operator=(const InCallControl&) = delete;

    void setQelCore(qel::InCallCore* core) override;
    qel::InCallCore* qelCore() const { return m_qelCore; }
    // Asks the controller for the engine's video view; once it comes, hides
    // the status bar and arranges the controls half a second later. Nothing
    // happens when the core is not the application controller.
    void activateControls() override;
    void deactivateControls() override;

    // Places the three panels at the top right of the video view.
    void layoutInCallControls();
    // The frame of the button at index in a grid of 2, 4 or 3 columns of
    // the button's current size; an empty rectangle without a button.
    CGRect frameForButtonViewInStandardButtonsView(const UIView* button, size_t index) const;
    CGRect frameForButtonViewInFECCView(const UIView* button, size_t index) const;
    CGRect frameForButtonViewInKeypadView(const UIView* button, size_t index) const;
    // The device turned: the panels are placed again half a second later.
    void didRotate();

    std::shared_ptr<UIView> mView() const { return m_mView; }
    std::shared_ptr<UIView> standardButtonsView() const { return m_standardButtonsView; }
    std::shared_ptr<UIView> FECCView() const { return m_FECCView; }
    std::shared_ptr<UIView> keypadView() const { return m_keypadView; }

private:
    void arrangeControls(const std::shared_ptr<UIView>& view);

    qel::InCallCore* m_qelCore = nullptr;
    std::shared_ptr<UIView> m_mView;
    std::shared_ptr<UIView> m_standardButtonsView;
    std::shared_ptr<UIView> m_FECCView;
    std::shared_ptr<UIView> m_keypadView;
};
