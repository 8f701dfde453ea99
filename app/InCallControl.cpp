/*
 * Rearranges the call engine's own in-call menus once its video view exists. activateControls asks
 * the application controller for that view. When it arrives, the status bar is hidden, rotations
 * are observed, and arrangeControls runs after a delay. arrangeControls takes the panels from the
 * view's subviews by position, pins them to its top right and sets their buttons on fixed grids
 * with a rounded, bordered look. Later rotations only move the panels again, after the same delay;
 * a mutex-guarded factory lets another InCallProtocol replace this class.
 */
#include "app/InCallControl.h"

#include <atomic>
#include <mutex>

#include "app/QelCore.h"
#include "base/logging/UniLogger.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIView.h"
#include "ios/platform/ui/UserInterface.h"

namespace {
std::mutex g_mutex;
InCallControlFactory::Maker g_maker;
// Atomic so the core can be set and read without the factory's mutex.
std::atomic<qel::InCallCore*> g_applicationCore{nullptr};

UniLogger* logger() { return UniLogger::getLogger("InCallControl"); }

std::shared_ptr<UIView> subviewAt(const std::shared_ptr<UIView>& view, size_t index) {
    // Null when the view is missing or has too few subviews, e.g. index 3 of a view with three
    // subviews.
    if (!view || index >= view->subviews().size()) return nullptr;
    return view->subviews()[index];
}

CGRect gridFrame(const UIView* button, size_t index, int columns) {
    if (!button) return {};
    const CGSize size = button->frame().size;
    const size_t c = static_cast<size_t>(columns);
    // Row-major: with two columns and 60x40 buttons, index 3 sits in column 1, row 1, at (60, 40).
    return CGRect(double(index % c) * size.width, double(index / c) * size.height, size.width, size.height);
}

void giveLook(UIView& button) {
    CALayer& layer = button.layer();
    layer.setCornerRadius(InCallControl::kCornerRadius);
    layer.setMasksToBounds(true);
    layer.setBorderColor(Color{0, 0, 0, 1});
    layer.setBorderWidth(InCallControl::kBorderWidth);
}

// A panel of columns x rows of its first subview's size, its right edge on
// the video view's.
void placePanel(UIView* panel, double width, int columns, int rows) {
    if (!panel || panel->subviews().empty()) return;
    const CGSize b = panel->subviews().front()->frame().size;
    // Every cell takes the first subview's size; e.g. width 320, two columns and three rows of
    // 60x40 give (200, 0, 120, 120).
    panel->setFrame(CGRect(width - columns * b.width, 0, columns * b.width, rows * b.height));
}
}  // namespace

qel::InCallCore* qel::InCallCore::applicationCore() { return g_applicationCore.load(); }
void qel::InCallCore::setApplicationCore(qel::InCallCore* core) { g_applicationCore = core; }

void InCallControlFactory::install(Maker maker) {
    // The mutex keeps install and create from racing on the stored maker.
    std::lock_guard lock(g_mutex);
    g_maker = std::move(maker);
}

std::shared_ptr<qel::InCallProtocol> InCallControlFactory::create() {
    std::lock_guard lock(g_mutex);
    // An installed maker wins; an empty one, as after install(nullptr), falls back to a new
    // InCallControl.
    if (g_maker) return g_maker();
    return std::make_shared<InCallControl>();
}

InCallControl::InCallControl() : PlatformObject("InCallControl") {}

InCallControl::~InCallControl() {
    // The rotation observers call into this object.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void InCallControl::setQelCore(qel::InCallCore* core) { m_qelCore = core; }

void InCallControl::activateControls() {
    // Only the application's QelCore hands out the video view; any other core, or none, leaves the
    // menus as the engine made them.
    auto* controller = dynamic_cast<QelCore*>(m_qelCore);
    if (!controller) return;
    // Weak handles make the view's late arrival do nothing once the control or controller is gone;
    // weak_from_this is empty unless this control is owned by a shared_ptr.
    std::weak_ptr<InCallControl> weak = weak_from_this();
    std::weak_ptr<QelCore> weakController = controller->weak_from_this();
    controller->vorlixView()->then([weak, weakController](const std::shared_ptr<UIView>& view) {
        UserInterface::setStatusBarHidden(true, false);
        // The controller shows it again when the call ends.
        if (auto c = weakController.lock()) c->application().setStatusBarHidden(true);
        // Rotations are followed from the view's arrival: a turn before the
        // arrangement would otherwise leave the engine's placement of the
        // next drawn frame in force.
        if (auto self = weak.lock()) {
            InCallControl* control = self.get();
            // The callback holds a raw pointer; the destructor removes the observer before the
            // object is destroyed.
            NotificationCenter::defaultCenter().addObserver(control, Application::kOrientationDidChangeNotification,
                                                            nullptr,
                                                            [control](const Notification&) { control->didRotate(); });
        }
        // The view is held strongly by the closure until the delayed arrangement runs.
        MainLoop::main().after(kArrangeDelayMs, [weak, view] {
            if (auto self = weak.lock()) self->arrangeControls(view);
        });
    });
}

void InCallControl::deactivateControls() {}

void InCallControl::arrangeControls(const std::shared_ptr<UIView>& view) {
    // Kept so later rotations can place the panels again without asking for the view.
    m_mView = view;
    m_standardButtonsView = subviewAt(view, kStandardButtonsIndex);
    m_FECCView = subviewAt(view, kFECCIndex);
    m_keypadView = subviewAt(view, kKeypadIndex);

    // Panels are placed before their buttons, each sized from its first button's current frame.
    layoutInCallControls();

    // Creation order hang-up, camera, keypad, microphone, video out, PiP:
    // read down two columns, hang-up beside the microphone.
    static constexpr size_t kOrder[] = {0, 3, 1, 4, 2, 5};
    // Slot i gets button kOrder[i], so slots 0 to 5 receive hang-up, microphone, camera, video
    // out, keypad and PiP: hang-up, camera and keypad on the left, the other three on the right.
    for (size_t i = 0; i < std::size(kOrder); ++i) {
        auto button = subviewAt(m_standardButtonsView, kOrder[i]);
        if (!button) continue;
        button->setFrame(frameForButtonViewInStandardButtonsView(button.get(), i));
        giveLook(*button);
    }
    if (m_FECCView) {
        const auto buttons = m_FECCView->subviews();
        for (size_t i = 0; i < buttons.size(); ++i) {
            buttons[i]->setFrame(frameForButtonViewInFECCView(buttons[i].get(), i));
            giveLook(*buttons[i]);
        }
    }
    if (m_keypadView) {
        const auto keys = m_keypadView->subviews();
        for (size_t i = 0; i < keys.size(); ++i) {
            keys[i]->setFrame(frameForButtonViewInKeypadView(keys[i].get(), i));
            if (auto* key = dynamic_cast<UIButton*>(keys[i].get())) {
                const CGSize s = key->frame().size;
                // Equal insets centre the image; a 90x50 key gives 17.5 points top and bottom and
                // 38.5 left and right.
                const double v = (s.height - kKeyImageHeight) / 2, h = (s.width - kKeyImageWidth) / 2;
                key->setImageEdgeInsets(UIEdgeInsets{v, h, v, h});
                key->setImageContentMode(UIViewContentModeScaleAspectFit);
            }
            // Every key gets the look, whether it is a button or not.
            giveLook(*keys[i]);
        }
    }
}

void InCallControl::layoutInCallControls() {
    // Nothing to place before arrangeControls has stored the video view.
    if (!m_mView) return;
    const double width = m_mView->frame().width();
    // All three panels start at the top and end at the video view's right edge, with 3, 2 and 4
    // rows.
    placePanel(m_standardButtonsView.get(), width, kStandardColumns, 3);
    placePanel(m_FECCView.get(), width, kFECCColumns, 2);
    placePanel(m_keypadView.get(), width, kKeypadColumns, 4);
}

CGRect InCallControl::frameForButtonViewInStandardButtonsView(const UIView* button, size_t index) const {
    return gridFrame(button, index, kStandardColumns);
}

CGRect InCallControl::frameForButtonViewInFECCView(const UIView* button, size_t index) const {
    return gridFrame(button, index, kFECCColumns);
}

CGRect InCallControl::frameForButtonViewInKeypadView(const UIView* button, size_t index) const {
    return gridFrame(button, index, kKeypadColumns);
}

void InCallControl::didRotate() {
    logger()->info("Did Rotate");
    std::weak_ptr<InCallControl> weak = weak_from_this();
    // Only the panels move on a turn; the buttons keep the grid frames arrangeControls gave them.
    MainLoop::main().after(kArrangeDelayMs, [weak] {
        if (auto self = weak.lock()) self->layoutInCallControls();
    });
}
