#pragma once

#include <memory>

#include "ios/composer/ComposerGeometry.h"
#include "ios/incall/InCallVideoController.h"

class EAGLContext;
class EAGLView;

// A stand-in in-call screen for composer tests and benches: a view
// controller whose view is a GL drawing view, which sets the composer's
// graphics up once its context exists and answers the composer's questions
// from values a test (or an embedding program) sets. It has no display
// link: drawFrame draws one frame. Going away, it lets the composer's
// graphics go in its own context, unless the composer has moved on to
// another screen.
class PlainInCallViewController : public InCallVideoController {
public:
    PlainInCallViewController(VorlixCore* core, VideoComposer_iOS* composer);
    ~PlainInCallViewController() override;

    // Makes plain screens, for InCallVideoController::setFactory.
    static InCallVideoController::Factory factory();
    // Answers of screens made from now on.
    static void setDefaultAnswers(const composer_geometry::ScreenAnswers& answers);
    void setAnswers(const composer_geometry::ScreenAnswers& answers) { m_answers = answers; }

    bool isRemoteShown() const override { return m_answers.remoteShown; }
    bool isPresentationShown() const override { return m_answers.presentationShown; }
    bool isPIPShown() const override { return m_answers.pipShown; }
    int prevDeviceOrientation() const override { return m_answers.orientation; }
    std::array<double, 4> PIPFrame() const override { return m_answers.pipFrame; }
    void stopAnimation() override { ++m_stops; }
    int stopCount() const { return m_stops; }

    void loadView() override;
    void viewDidLoad() override;

    // Binds the view's framebuffer, has the composer draw, presents; false
    // without a GL context.
    bool drawFrame(bool callConnected);
    EAGLView* glView() const { return m_glView.get(); }
    const std::shared_ptr<EAGLContext>& context() const { return m_context; }

private:
    composer_geometry::ScreenAnswers m_answers;
    std::shared_ptr<EAGLContext> m_context;
    std::shared_ptr<EAGLView> m_glView;
    int m_stops = 0;
};
