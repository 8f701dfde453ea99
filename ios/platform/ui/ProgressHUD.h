#pragma once

#include <memory>
#include <string>

#include "ios/platform/ui/UIView.h"

class UILabel;

// The spinning busy indicator.
class UIActivityIndicatorView : public UIView {
public:
    enum Style { StyleWhiteLarge = 0, StyleWhite = 1, StyleGray = 2 };

    explicit UIActivityIndicatorView(Style style = StyleWhite);
    ~UIActivityIndicatorView() override;

    Style style() const { return m_style; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_timer != 0; }
    // Hidden while stopped (the default).
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool hides);

    void drawRect(const CGRect& rect) override;

private:
    Style m_style;
    bool m_hidesWhenStopped = true;
    uint64_t m_timer = 0;
    int m_step = 0;
};

class ProgressHUD;

class ProgressHUDDelegate {
public:
    virtual ~ProgressHUDDelegate() = default;
    // The overlay finished hiding.
    virtual void hudWasHidden(ProgressHUD*) {}
};

// The progress overlay: a dark rounded box in the middle of its frame with
// a busy indicator over one line of text. It takes every touch in its frame
// while shown; it stays in its superview when hidden. Main thread only.
class ProgressHUD : public UIView {
public:
    static constexpr double kAnimationSeconds = 0.3;

    explicit ProgressHUD(const CGRect& frame = {});
    // Sized to view's bounds (not added to it).
    static std::shared_ptr<ProgressHUD> hudForView(const UIView& view);

    const std::string& labelText() const;
    void setLabelText(const std::string& text);
    std::shared_ptr<ProgressHUDDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<ProgressHUDDelegate> delegate) { m_delegate = std::move(delegate); }

    // animated: fades in (out) over kAnimationSeconds; hudWasHidden comes
    // once the overlay is hidden.
    void show(bool animated);
    void hide(bool animated);
    bool isShowing() const { return m_showing; }

    std::shared_ptr<UIActivityIndicatorView> indicator() const { return m_indicator; }
    std::shared_ptr<UILabel> label() const { return m_label; }
    // The dark box, in the overlay's points.
    CGRect boxFrame() const;

    void layoutSubviews() override;
    void drawRect(const CGRect& rect) override;

private:
    std::shared_ptr<UIActivityIndicatorView> m_indicator;
    std::shared_ptr<UILabel> m_label;
    std::weak_ptr<ProgressHUDDelegate> m_delegate;
    bool m_showing = false;
    uint64_t m_generation = 0;
};
