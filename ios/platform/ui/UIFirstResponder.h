#pragma once

#include <string>

class UIView;

// The edit menu's actions a responder may offer.
enum class UIEditAction { Cut, Copy, Paste };

// The first responder: the one object that takes the keyboard's keys and
// the edit menu's actions. Views that can hold that place (text fields,
// editable labels) mix this in beside their view class. At most one holds
// it at a time; becoming it first asks the holder to resign. Main thread
// only.
class UIFirstResponder {
public:
    UIFirstResponder() = default;
    virtual ~UIFirstResponder();
    UIFirstResponder(const UIFirstResponder&) = delete;
    UIFirstResponder& operator=(const UIFirstResponder&) = delete;

    // The view this responder is (for endEditing and the menu's place).
    virtual UIView* responderView() = 0;

    virtual bool canBecomeFirstResponder() const { return false; }
    // True when this is the first responder afterwards: false when it
    // cannot be, or when the holder refused to resign.
    virtual bool becomeFirstResponder();
    // True when this is not the first responder afterwards.
    virtual bool resignFirstResponder();
    bool isFirstResponder() const { return s_current == this; }

    // The edit menu asks which actions to offer and performs the chosen one.
    virtual bool canPerformAction(UIEditAction) const { return false; }
    virtual void cut() {}
    virtual void copy() {}
    virtual void paste() {}

    // Key input from the software keyboard; false: not taken.
    virtual bool insertText(const std::string&) { return false; }
    virtual bool deleteBackward() { return false; }
    virtual bool returnKey() { return false; }
    virtual bool takesKeyInput() const { return false; }

    static UIFirstResponder* current() { return s_current; }

    // Ends editing in view: the first responder resigns when it is view or
    // lies below it. force: it resigns even when its delegate would refuse.
    // True when no responder in view is left holding the place.
    static bool endEditing(UIView* view, bool force);

protected:
    // Set while a forced end of editing runs, so delegates are not asked.
    static bool forcing() { return s_forcing; }
    // The responder taking over while the holder resigns (null otherwise).
    static UIFirstResponder* incoming() { return s_incoming; }

private:
    static inline UIFirstResponder* s_current = nullptr;
    static inline bool s_forcing = false;
    static inline UIFirstResponder* s_incoming = nullptr;
};
