#pragma once

#include <string>

#include "ios/platform/PlatformObject.h"

class UIEvent;
class UITouchSet;

// An object that takes part in touch delivery: views and view controllers.
// A touch goes to the view it began on; a responder that does not handle a
// phase passes it to its next responder (a view's controller when it is
// the controller's view, else its superview; a controller's view's
// superview), so a touch on a plain view reaches the screen's controller.
// Main thread only.
class UIResponder : public PlatformObject {
public:
    explicit UIResponder(std::string className) : PlatformObject(std::move(className)) {}

    // Null at the end of the chain.
    virtual UIResponder* nextResponder() const { return nullptr; }

    // touches: the touches of this phase that belong to this responder's
    // view; event: every touch on the screen now. The defaults pass both
    // on to the next responder.
    virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
};
