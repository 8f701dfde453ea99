#pragma once

#include <memory>

#include "ios/platform/ui/UIFirstResponder.h"
#include "ios/platform/ui/UIGestureRecognizer.h"
#include "ios/platform/ui/UILabel.h"

struct Notification;
class EditableLabel;

// Does the editing for an editable label: the label only asks.
class EditableLabelDelegate {
public:
    virtual ~EditableLabelDelegate() = default;
    virtual void cutOnEditableLabel(EditableLabel* label) = 0;
    virtual void copyOnEditableLabel(EditableLabel* label) = 0;
    virtual void pasteOnEditableLabel(EditableLabel* label) = 0;
};

// A label that offers the shared edit menu when pressed and held: cut and
// copy while it shows a text, paste while it is empty. While it is the
// first responder its background is a faint white tint. Main thread only.
class EditableLabel : public UILabel, public UIFirstResponder {
public:
    // The tint of the label while it is the first responder.
    static constexpr double kTintAlpha = 0.125;

    // A label made in code, ready for the long press. Recognisers need a
    // view held by shared_ptr, hence a factory.
    static std::shared_ptr<EditableLabel> initWithFrame(const CGRect& frame);
    explicit EditableLabel(const CGRect& frame = {});
    ~EditableLabel() override;

    // For a label placed by a layout rather than initWithFrame: attaches
    // the long press once the label is held by its owner.
    void awakeFromNib();
    // Lets the label take touches and adds the long-press recogniser.
    void attachTapHandler();

    std::shared_ptr<EditableLabelDelegate> editableLabelDelegate() const { return m_delegate.lock(); }
    void setEditableLabelDelegate(std::weak_ptr<EditableLabelDelegate> delegate) { m_delegate = std::move(delegate); }

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) { m_highlighted = highlighted; }

    // The long press's action: takes the first responder and shows the
    // edit menu over the label.
    void handleTap(UIGestureRecognizer* recognizer);
    // The menu went away (chosen or dismissed): the label lets go.
    void menuControllerDidHideMenu(const Notification& notification);

    UIView* responderView() override { return this; }
    bool canBecomeFirstResponder() const override { return true; }
    // False, without the tint, when the current holder refused to resign.
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool canPerformAction(UIEditAction action) const override;
    void cut() override;
    void copy() override;
    void paste() override;

private:
    std::weak_ptr<EditableLabelDelegate> m_delegate;
    bool m_highlighted = false;
};
