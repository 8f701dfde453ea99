/*
 * Implements bar button items and the toolbar that lays them out. An item is made by a static
 * factory, and its view() gives a custom view, nothing for spaces, or a UIButton made on first
 * call and then cached. A tap on that button runs perform(). setItems swaps the item views in as
 * subviews and lays them out at once. layoutSubviews places views left to right, giving flexible
 * spaces equal shares of the width the other items leave, and drawRect paints the background and a
 * hairline at the top.
 */
#include "ios/platform/ui/UIToolbar.h"

#include <cairo.h>

#include <algorithm>

#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIGraphics.h"
#include "ios/platform/ui/UIImage.h"

namespace {

// Titles for the button-like system items; the two space items fall to the default and get an
// empty title.
const char* systemTitle(UIBarButtonSystemItem item) {
    switch (item) {
        case UIBarButtonSystemItemDone:
            return "Done";
        case UIBarButtonSystemItemCancel:
            return "Cancel";
        case UIBarButtonSystemItemEdit:
            return "Edit";
        case UIBarButtonSystemItemSave:
            return "Save";
        case UIBarButtonSystemItemAdd:
            return "+";
        default:
            return "";
    }
}

}  // namespace

UIBarButtonItem::UIBarButtonItem() : PlatformObject("UIBarButtonItem") {}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withCustomView(std::shared_ptr<UIView> view) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->m_custom = std::move(view);
    return item;
}

// Only Done gets the Done style, hence a bold font in view(); every other system item, spaces
// included, is bordered.
std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withSystemItem(UIBarButtonSystemItem system, Action action) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->m_system = system;
    item->m_title = systemTitle(system);
    item->m_style = system == UIBarButtonSystemItemDone ? UIBarButtonItemStyleDone : UIBarButtonItemStyleBordered;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withTitle(const std::string& title, UIBarButtonItemStyle style,
                                                            Action action) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->m_title = title;
    item->m_style = style;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withImage(std::shared_ptr<UIImage> image, UIBarButtonItemStyle style,
                                                            Action action) {
    auto item = std::make_shared<UIBarButtonItem>();
    item->m_image = std::move(image);
    item->m_style = style;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::flexibleSpace() {
    return withSystemItem(UIBarButtonSystemItemFlexibleSpace);
}

// The width goes into m_width, which layoutSubviews adds in place of a view's width for a fixed
// space.
std::shared_ptr<UIBarButtonItem> UIBarButtonItem::fixedSpace(double width) {
    auto item = withSystemItem(UIBarButtonSystemItemFixedSpace);
    item->m_width = width;
    return item;
}

// Also updates a button already made; a button made later picks m_enabled up in view(). The cast
// gives null when no button exists yet.
void UIBarButtonItem::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (auto b = std::dynamic_pointer_cast<UIButton>(m_button)) b->setEnabled(enabled);
}

// The button is sized once, at creation. An image gives the image width plus 10 and a height of at
// least 30, while a title gives its text width plus 12 at 30 high; a nonzero m_width overrides the
// width. A title 40 wide gives a 52 by 30 button, and later changes to title, image, style or
// width do not resize it.
std::shared_ptr<UIView> UIBarButtonItem::view() {
    if (m_custom) return m_custom;
    if (isFlexibleSpace() || isFixedSpace()) return nullptr;
    if (!m_button) {
        auto b = std::make_shared<UIButton>();
        const UIFont font = m_style == UIBarButtonItemStyleDone ? UIFont::boldSystemFontOfSize(17)
                                                                : UIFont::systemFontOfSize(17);
        b->setTitleFont(font);
        double w = 0, h = 30;
        if (m_image) {
            b->setImage(m_image, UIControlStateNormal);
            w = m_image->size().width + 10;
            h = std::max(h, m_image->size().height);
        } else {
            b->setTitle(m_title, UIControlStateNormal);
            b->setTitleColor(Color{0, 0.48, 1, 1}, UIControlStateNormal);
            w = font.widthOfText(m_title) + 12;
        }
        if (m_width > 0) w = m_width;
        b->setFrame({0, 0, w, h});
        b->setEnabled(m_enabled);
        // The handler calls perform(), which checks m_enabled and m_action again, so a disabled
        // item does nothing even if the button fires.
        b->addTarget(this, [this](UIControl*, UIEvent*) { perform(); }, UIControlEventTouchUpInside);
        m_button = b;
    }
    return m_button;
}

void UIBarButtonItem::perform() {
    if (m_enabled && m_action) m_action(this);
}

UIToolbar::UIToolbar(const CGRect& frame, std::string className) : UIView(frame, std::move(className)) {}

void UIToolbar::setBarStyle(UIBarStyle style) {
    m_style = style;
    setNeedsDisplay();
}

void UIToolbar::setTranslucent(bool translucent) {
    m_translucent = translucent;
    setNeedsDisplay();
}

// Only old views still under this toolbar are removed, so a view moved elsewhere is left alone.
// Calling view() here makes any lazy buttons, so they exist before layout reads their frames. The
// animated flag is not used.
void UIToolbar::setItems(std::vector<std::shared_ptr<UIBarButtonItem>> items, bool) {
    for (auto& item : m_items)
        if (auto v = item->view(); v && v->superview() == this) v->removeFromSuperview();
    m_items = std::move(items);
    for (auto& item : m_items)
        if (auto v = item->view()) addSubview(v);
    layoutSubviews();
}

// Two passes: the first sums widths of everything but flexible spaces and counts the flexibles,
// the second places views. At width 320 with a button 50 wide, a flexible space and a button 60
// wide, fixed is 110 and gaps is 0. That leaves spare = 320 - 24 - 110 = 186, so the buttons land
// at x 12 and 12 + 50 + 186 = 248, ending at the right margin.
void UIToolbar::layoutSubviews() {
    const CGRect b = bounds();
    double fixed = 0;
    int flexible = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto& item = m_items[i];
        if (item->isFlexibleSpace()) {
            ++flexible;
            continue;
        }
        if (item->isFixedSpace()) fixed += item->width();
        else if (auto v = item->view()) fixed += v->frame().width();
    }
    // Spacing stands between neighbours that are not flexible spaces.
    int gaps = 0;
    for (size_t i = 1; i < m_items.size(); ++i)
        if (!m_items[i]->isFlexibleSpace() && !m_items[i - 1]->isFlexibleSpace()) ++gaps;
    const double spare = b.width() - 2 * kEdgeMargin - fixed - gaps * kItemSpacing;
    // Negative spare width clamps to a zero share, so crowded items run past the right margin.
    // With no flexible space, the spare width is left at the end.
    const double share = flexible > 0 ? std::max(0.0, spare / flexible) : 0;
    double x = kEdgeMargin;
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto& item = m_items[i];
        if (i > 0 && !item->isFlexibleSpace() && !m_items[i - 1]->isFlexibleSpace()) x += kItemSpacing;
        if (item->isFlexibleSpace()) {
            x += share;
        } else if (item->isFixedSpace()) {
            x += item->width();
        } else if (auto v = item->view()) {
            const CGRect f = v->frame();
            // Only x and the vertical centre change; each view keeps its own size.
            v->setFrame({x, (b.height() - f.height()) / 2, f.width(), f.height()});
            x += f.width();
        }
    }
}

// Translucency lowers only the background alpha, to 0.8; the 0.5-point top line stays opaque.
void UIToolbar::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    if (!cr) return;
    const CGRect b = bounds();
    const double alpha = m_translucent ? 0.8 : 1.0;
    cairo_rectangle(cr, 0, 0, b.width(), b.height());
    UIGraphics::setColor(cr, m_style == UIBarStyleBlack ? Color{0.08, 0.08, 0.08, alpha} : Color{0.97, 0.97, 0.97, alpha});
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 0, b.width(), 0.5);
    UIGraphics::setColor(cr, m_style == UIBarStyleBlack ? Color{0.3, 0.3, 0.3, 1} : Color{0.7, 0.7, 0.7, 1});
    cairo_fill(cr);
}
