/*
 * Keeps the single first-responder place in static state. Becoming first responder asks the holder
 * to resign while s_incoming names the newcomer; endEditing resigns the holder when its view lies
 * inside the given view, optionally forcing it.
 */
#include "ios/platform/ui/UIFirstResponder.h"

#include "ios/platform/ui/UIView.h"

UIFirstResponder::~UIFirstResponder() {
    // Clears both statics so neither keeps pointing at a destroyed responder.
    if (s_current == this) s_current = nullptr;
    if (s_incoming == this) s_incoming = nullptr;
}

bool UIFirstResponder::becomeFirstResponder() {
    if (s_current == this) return true;
    if (!canBecomeFirstResponder()) return false;
    if (s_current) {
        s_incoming = this;
        const bool resigned = s_current->resignFirstResponder();
        s_incoming = nullptr;
        // An override of resign that refuses keeps the holder in place, and the newcomer stays
        // out.
        if (!resigned) return false;
    }
    s_current = this;
    return true;
}

bool UIFirstResponder::resignFirstResponder() {
    if (s_current == this) s_current = nullptr;
    return true;
}

bool UIFirstResponder::endEditing(UIView* view, bool force) {
    UIFirstResponder* holder = s_current;
    if (!holder || !view) return true;
    UIView* v = holder->responderView();
    if (!v || !v->isDescendantOfView(view)) return true;
    const bool before = s_forcing;
    s_forcing = force;
    holder->resignFirstResponder();
    // When forced, the place is cleared even if the holder's resign override left it set.
    if (force && s_current == holder) s_current = nullptr;
    s_forcing = before;
    return s_current != holder;
}
