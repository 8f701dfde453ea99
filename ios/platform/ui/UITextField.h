#pragma once

#include <memory>
#include <string>

#include "ios/platform/Color.h"
#include "ios/platform/ui/UIControl.h"
#include "ios/platform/ui/UIFirstResponder.h"
#include "ios/platform/ui/UIFont.h"
#include "ios/platform/ui/UILabel.h"

// The editing events of text fields, beside the control's touch events.
inline constexpr unsigned UIControlEventEditingDidBegin = 1u << 16;
inline constexpr unsigned UIControlEventEditingChanged = 1u << 17;
inline constexpr unsigned UIControlEventEditingDidEnd = 1u << 18;
inline constexpr unsigned UIControlEventEditingDidEndOnExit = 1u << 19;

enum UIReturnKeyType {
    UIReturnKeyDefault = 0,
    UIReturnKeyGo = 1,
    UIReturnKeyNext = 4,
    UIReturnKeySearch = 6,
    UIReturnKeySend = 7,
    UIReturnKeyDone = 9,
};

enum UITextBorderStyle {
    UITextBorderStyleNone = 0,
    UITextBorderStyleLine = 1,
    UITextBorderStyleBezel = 2,
    UITextBorderStyleRoundedRect = 3,
};

class UITextField;

// What a text field asks and tells its delegate; every question defaults
// to yes.
class UITextFieldDelegate {
public:
    virtual ~UITextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(UITextField*) { return true; }
    virtual void textFieldDidBeginEditing(UITextField*) {}
    virtual bool textFieldShouldEndEditing(UITextField*) { return true; }
    virtual void textFieldDidEndEditing(UITextField*) {}
    // The return key; true lets the field act on it.
    virtual bool textFieldShouldReturn(UITextField*) { return true; }
};

// One line of editable text. A tap makes it the first responder, which
// raises the software keyboard; keys typed go into its text. The return
// key asks the delegate and sends editing-did-end-on-exit; a field with a
// target for that event then resigns. A secure field shows a dot for each
// character. Main thread only.
class UITextField : public UIControl, public UIFirstResponder {
public:
    explicit UITextField(const CGRect& frame = {}, std::string className = "UITextField");
    ~UITextField() override;

    const std::string& text() const { return m_text; }
    // Sets the text without editing events.
    void setText(const std::string& text);
    const std::string& placeholder() const { return m_placeholder; }
    void setPlaceholder(const std::string& placeholder);
    const UIFont& font() const { return m_font; }
    void setFont(const UIFont& font);
    const Color& textColor() const { return m_textColor; }
    void setTextColor(const Color& color);
    UITextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(UITextAlignment alignment);
    bool isSecureTextEntry() const { return m_secure; }
    void setSecureTextEntry(bool secure);
    KeyboardType keyboardType() const { return m_keyboardType; }
    void setKeyboardType(KeyboardType type) { m_keyboardType = type; }
    UIReturnKeyType returnKeyType() const { return m_returnKeyType; }
    void setReturnKeyType(UIReturnKeyType type) { m_returnKeyType = type; }
    UITextBorderStyle borderStyle() const { return m_borderStyle; }
    void setBorderStyle(UITextBorderStyle style);

    std::shared_ptr<UITextFieldDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<UITextFieldDelegate> delegate) { m_delegate = std::move(delegate); }

    // While it is the first responder.
    bool isEditing() const { return isFirstResponder(); }
    // The text as drawn: the text, or a dot per character when secure.
    std::string displayedText() const;

    UIView* responderView() override { return this; }
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool takesKeyInput() const override { return true; }
    bool insertText(const std::string& text) override;
    bool deleteBackward() override;
    bool returnKey() override;
    bool canPerformAction(UIEditAction action) const override;
    void cut() override;
    void copy() override;
    void paste() override;

    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void drawRect(const CGRect& rect) override;

private:
    std::string m_text;
    std::string m_placeholder;
    UIFont m_font;
    Color m_textColor{0, 0, 0, 1};
    UITextAlignment m_alignment = UITextAlignmentLeft;
    bool m_secure = false;
    KeyboardType m_keyboardType = KeyboardTypeDefault;
    UIReturnKeyType m_returnKeyType = UIReturnKeyDefault;
    UITextBorderStyle m_borderStyle = UITextBorderStyleNone;
    std::weak_ptr<UITextFieldDelegate> m_delegate;
};
