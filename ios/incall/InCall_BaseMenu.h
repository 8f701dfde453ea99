#pragma once

#include <memory>

#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/Geometry.h"

class UIView;
class UniLogger;
class VorlixCore;

// Base of the built-in in-call menus: one view, the rule that places it in
// its container, the engine core (not owned, may be null) and the call's
// connected flag. Main thread only.
//
// The view's frame when it is set is kept as a placement rule, not as a
// position: an x of kCentred centres the view, a positive x is the distance
// of its left edge from the container's right edge, an x of 0 or less is
// the left edge's distance from the container's left edge; the same for y.
class InCall_BaseMenu : public PlatformObject {
public:
    static constexpr double kCentred = -99999;
    static constexpr const char* kLogCategory = "vorlios.iosOGLViewController";

    // A plain menu (a wrapper that gives a view show, hide and placement):
    // no core and no logger.
    InCall_BaseMenu();
    explicit InCall_BaseMenu(VorlixCore* core);
    ~InCall_BaseMenu() override;
    InCall_BaseMenu(const InCall_BaseMenu&) = delete;
    InCall_BaseMenu& operator=(const InCall_BaseMenu&) = delete;

    // Keeps the view and records its current frame as the placement rule.
    void setView(std::shared_ptr<UIView> view);
    UIView* view() const { return view_.get(); }
    std::shared_ptr<UIView> viewObject() const { return view_; }
    // Releases the view (it stays in its superview until that goes).
    virtual void uninit();
    // Alpha 1 or 0; the view stays in the tree.
    void show();
    void hide();
    virtual void setCallConnected(bool connected);
    bool isCallConnected() const { return callConnected_; }
    // Places the view in the container by the recorded rule.
    virtual void updatePosition(const CGRect& container);

    // The frame the rule gives in a container (computed in single
    // precision, as the screen's layout is; the size stays as recorded).
    static CGRect placedFrame(const CGRect& rule, const CGRect& container);

protected:
    UniLogger* logger_ = nullptr;
    std::shared_ptr<UIView> view_;
    CGRect originalFrame_;
    VorlixCore* core_ = nullptr;
    bool callConnected_ = false;
};
