#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/UIView.h"

class UIImage;

enum UIBarStyle {
    UIBarStyleDefault = 0,
    UIBarStyleBlack = 1,
};

enum UIBarButtonSystemItem {
    UIBarButtonSystemItemDone = 0,
    UIBarButtonSystemItemCancel = 1,
    UIBarButtonSystemItemEdit = 2,
    UIBarButtonSystemItemSave = 3,
    UIBarButtonSystemItemAdd = 4,
    UIBarButtonSystemItemFlexibleSpace = 5,
    UIBarButtonSystemItemFixedSpace = 6,
};

enum UIBarButtonItemStyle {
    UIBarButtonItemStylePlain = 0,
    UIBarButtonItemStyleBordered = 1,
    UIBarButtonItemStyleDone = 2,
};

// An item of a toolbar or navigation bar: a custom view, a titled or
// system button with an action, or a flexible or fixed space. The bar
// shows the item through its view (the custom view, or a button made for
// the item on first use). Main thread only.
class UIBarButtonItem : public PlatformObject {
public:
    using Action = std::function<void(UIBarButtonItem* sender)>;

    static std::shared_ptr<UIBarButtonItem> withCustomView(std::shared_ptr<UIView> view);
    static std::shared_ptr<UIBarButtonItem> withSystemItem(UIBarButtonSystemItem item, Action action = {});
    static std::shared_ptr<UIBarButtonItem> withTitle(const std::string& title, UIBarButtonItemStyle style,
                                                      Action action);
    static std::shared_ptr<UIBarButtonItem> withImage(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style,
                                                      Action action);
    static std::shared_ptr<UIBarButtonItem> flexibleSpace();
    static std::shared_ptr<UIBarButtonItem> fixedSpace(double width);

    UIBarButtonItem();

    bool isFlexibleSpace() const { return m_system == UIBarButtonSystemItemFlexibleSpace; }
    bool isFixedSpace() const { return m_system == UIBarButtonSystemItemFixedSpace; }
    std::optional<UIBarButtonSystemItem> systemItem() const { return m_system; }
    // The title shown ("Done" for the system Done item).
    const std::string& title() const { return m_title; }
    UIBarButtonItemStyle style() const { return m_style; }
    // A fixed space's width; a button's own width when set (0: its natural).
    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    std::shared_ptr<UIView> customView() const { return m_custom; }
    // The view the bar shows; null for spaces.
    std::shared_ptr<UIView> view();

    // Runs the action with this item as sender (a tap on its button does).
    void perform();

private:
    std::optional<UIBarButtonSystemItem> m_system;
    std::string m_title;
    std::shared_ptr<UIImage> m_image;
    UIBarButtonItemStyle m_style = UIBarButtonItemStylePlain;
    double m_width = 0;
    int m_tag = 0;
    bool m_enabled = true;
    Action m_action;
    std::shared_ptr<UIView> m_custom;
    std::shared_ptr<UIView> m_button;
};

// A bar of items, 44 points high. Items stand left to right with
// kItemSpacing between them and kEdgeMargin at the ends; flexible spaces
// share the width left over; each item's view is centred vertically.
class UIToolbar : public UIView {
public:
    static constexpr double kHeight = 44;
    static constexpr double kEdgeMargin = 12;
    static constexpr double kItemSpacing = 10;

    explicit UIToolbar(const CGRect& frame = {}, std::string className = "UIToolbar");

    UIBarStyle barStyle() const { return m_style; }
    void setBarStyle(UIBarStyle style);
    bool isTranslucent() const { return m_translucent; }
    void setTranslucent(bool translucent);
    const std::vector<std::shared_ptr<UIBarButtonItem>>& items() const { return m_items; }
    // The old items' views leave, the new ones are placed at once.
    void setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool animated = false);

    void layoutSubviews() override;
    void drawRect(const CGRect& rect) override;

private:
    UIBarStyle m_style = UIBarStyleDefault;
    bool m_translucent = false;
    std::vector<std::shared_ptr<UIBarButtonItem>> m_items;
};
