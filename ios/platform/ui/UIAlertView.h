#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ios/platform/ui/UIView.h"

class UIButton;
class UILabel;

// The common part of alerts and action sheets: a modal view that covers
// the key window (dimming it and taking every touch), a list of button
// titles, and the dismissal order: the tapped button's index is told as
// clicked, then will-dismiss, then the view leaves, then did-dismiss. A
// shown alert keeps itself alive until it is dismissed. Main thread only.
class UIModalAlert : public UIView {
public:
    const std::string& title() const { return m_title; }
    int numberOfButtons() const { return static_cast<int>(m_buttons.size()); }
    // "" for an index out of range.
    std::string buttonTitleAtIndex(int index) const;
    // -1 when there is none.
    int cancelButtonIndex() const { return m_cancelIndex; }
    bool isVisible() const { return m_visible; }

    // As a tap on the button at index does (clicked first); animated is
    // taken as given. An index out of range dismisses with that index and
    // tells no click.
    void tapButton(int index);
    // Dismisses without a click, telling will and did dismiss with index.
    void dismissWithClickedButtonIndex(int index, bool animated);

    // Every alert and sheet on screen, in the order they were shown.
    static std::vector<std::shared_ptr<UIModalAlert>> visibleAlerts();

    // The buttons' views (for hit tests and renders), by index.
    std::shared_ptr<UIButton> buttonView(int index) const;

protected:
    UIModalAlert(std::string className, std::string title);

    // Puts the alert over window's bounds and lays out its panel.
    void present(UIView* over);
    virtual void layoutPanel() = 0;
    virtual void clicked(int index) = 0;
    virtual void willDismiss(int index) = 0;
    virtual void didDismiss(int index) = 0;

    std::string m_title;
    std::vector<std::string> m_buttons;
    int m_cancelIndex = -1;
    std::shared_ptr<UIView> m_panel;
    std::vector<std::shared_ptr<UIButton>> m_buttonViews;

private:
    void makeButtons();
    void finish(int index, bool click);

    bool m_visible = false;
};

class UIAlertView;

class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(UIAlertView*, int /*buttonIndex*/) {}
    virtual void alertViewWillDismissWithButtonIndex(UIAlertView*, int /*buttonIndex*/) {}
    virtual void alertViewDidDismissWithButtonIndex(UIAlertView*, int /*buttonIndex*/) {}
};

// An alert: title, message and buttons in a box in the middle of the
// window. The cancel button, when given, is button 0 and the other
// buttons follow in order; two buttons stand side by side, more stand one
// above the other. The tag (the view's) tells the delegate which alert it is.
class UIAlertView : public UIModalAlert {
public:
    static constexpr double kWidth = 270;

    UIAlertView(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
                std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles);

    const std::string& message() const { return m_message; }
    std::shared_ptr<UIAlertViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<UIAlertViewDelegate> delegate) { m_delegate = std::move(delegate); }
    // Adds a button at the end; its index.
    int addButtonWithTitle(const std::string& title);
    // The first button that is not the cancel button, or -1.
    int firstOtherButtonIndex() const;

    // Over the key window; false when there is none or it is shown already.
    bool show();

    // The message broken into the lines the box shows.
    std::vector<std::string> messageLines() const;

protected:
    void layoutPanel() override;
    void clicked(int index) override;
    void willDismiss(int index) override;
    void didDismiss(int index) override;

private:
    std::string m_message;
    std::weak_ptr<UIAlertViewDelegate> m_delegate;
};

class UIActionSheet;

class UIActionSheetDelegate {
public:
    virtual ~UIActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(UIActionSheet*, int /*buttonIndex*/) {}
    virtual void actionSheetWillDismissWithButtonIndex(UIActionSheet*, int /*buttonIndex*/) {}
    virtual void actionSheetDidDismissWithButtonIndex(UIActionSheet*, int /*buttonIndex*/) {}
};

// A sheet of buttons rising from the bottom of the window: the
// destructive button first (index 0), the others in order, the cancel
// button last and set apart.
class UIActionSheet : public UIModalAlert {
public:
    UIActionSheet(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate,
                  std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                  std::vector<std::string> otherButtonTitles);

    std::shared_ptr<UIActionSheetDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<UIActionSheetDelegate> delegate) { m_delegate = std::move(delegate); }
    int destructiveButtonIndex() const { return m_destructiveIndex; }

    // Over the window that holds view; false when view is in none or the
    // sheet is shown already.
    bool showInView(UIView* view);

protected:
    void layoutPanel() override;
    void clicked(int index) override;
    void willDismiss(int index) override;
    void didDismiss(int index) override;

private:
    std::weak_ptr<UIActionSheetDelegate> m_delegate;
    int m_destructiveIndex = -1;
};
