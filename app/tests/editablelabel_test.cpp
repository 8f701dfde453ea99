// The editable label: the long press, the edit menu over the label, what
// it offers by its text, and the tint while it holds the first responder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/EditableLabel.h"
#include "ios/platform/ui/UITextField.h"
#include "ios/platform/ui/tests/support/WidgetFixture.h"

namespace {

// Records the action with the label's text at the moment the item fires.
struct RecordingLabelDelegate : EditableLabelDelegate {
    void cutOnEditableLabel(EditableLabel* l) override { seen.push_back("cut " + l->text()); }
    void copyOnEditableLabel(EditableLabel* l) override { seen.push_back("copy " + l->text()); }
    void pasteOnEditableLabel(EditableLabel* l) override { seen.push_back("paste " + l->text()); }
    std::vector<std::string> seen;
};

class EditableLabelTest : public WidgetFixture {
protected:
    EditableLabelTest() {
        // The frame gives a horizontal centre of 20 + 280/2 = 160 and a top edge at y 200, which
        // the menu checks rely on.
        label = EditableLabel::initWithFrame({20, 200, 280, 50});
        label->setEditableLabelDelegate(delegate);
        window->addSubview(label);
    }
    // Held past the recogniser's half second, then lifted.
    void longPress(CGPoint at) {
        const int id = finger->begin(at);
        loop.runFor(600);
        finger->end(id);
    }
    // Tinted means opaque-white components with EditableLabel::kTintAlpha as alpha. Clear accepts
    // either no colour or a zero alpha.
    static bool tinted(const UIView& v) {
        auto c = v.backgroundColor();
        return c && c->red == 1 && c->green == 1 && c->blue == 1 && c->alpha == EditableLabel::kTintAlpha;
    }
    static bool clear(const UIView& v) {
        auto c = v.backgroundColor();
        return !c || c->alpha == 0;
    }

    std::shared_ptr<RecordingLabelDelegate> delegate = std::make_shared<RecordingLabelDelegate>();
    std::shared_ptr<EditableLabel> label;
};

TEST_F(EditableLabelTest, LongPressOffersCutAndCopyForATextAndPasteOnlyWhenEmpty) {
    auto& menu = UIMenuController::sharedMenuController();
    struct Case {
        std::string text;
        std::vector<UIEditAction> offered;
    };
    // A text gets Cut and Copy. An empty label gets only Paste.
    for (const Case& c : {Case{"(555) 123-4567", {UIEditAction::Cut, UIEditAction::Copy}},
                          Case{"", {UIEditAction::Paste}}}) {
        SCOPED_TRACE(c.text);
        label->setText(c.text);
        finger->tap({100, 225});
        EXPECT_FALSE(menu.isMenuVisible()) << "a short tap is no press";
        longPress({100, 225});
        ASSERT_TRUE(menu.isMenuVisible());
        EXPECT_EQ(menu.items(), c.offered);
        EXPECT_TRUE(label->isFirstResponder());
        EXPECT_TRUE(label->isHighlighted());
        EXPECT_TRUE(tinted(*label));
        // Over the label, centred on it.
        const CGRect bar = menu.menuView()->frame();
        // Centred at 160 and ending at or above y 200 puts the bar over the label's middle.
        EXPECT_DOUBLE_EQ(bar.center().x, 160);
        EXPECT_LE(bar.maxY(), 200);
        // A touch elsewhere hides the menu with no action; the tint goes.
        finger->tap({160, 500});
        EXPECT_FALSE(menu.isMenuVisible());
        EXPECT_FALSE(label->isFirstResponder());
        EXPECT_TRUE(clear(*label));
        EXPECT_TRUE(label->isHighlighted()) << "the press's highlight stays";
    }
    EXPECT_TRUE(delegate->seen.empty());
}

TEST_F(EditableLabelTest, MenuItemsAskTheDelegateOnceAndTheLabelLetsGo) {
    auto& menu = UIMenuController::sharedMenuController();
    label->setText("123");
    for (UIEditAction a : {UIEditAction::Cut, UIEditAction::Copy}) {
        longPress({100, 225});
        ASSERT_TRUE(menu.isMenuVisible());
        // The item's button on the bar, tapped as a finger would.
        const CGRect bar = menu.menuView()->frame();
        // Items sit side by side kItemWidth wide, Cut at 0 and Copy at 1, so (index + 0.5) aims at
        // the middle of that item.
        const double index = a == UIEditAction::Cut ? 0 : 1;
        finger->tap({bar.x() + UIMenuController::kItemWidth * (index + 0.5), bar.center().y});
        EXPECT_FALSE(menu.isMenuVisible());
        EXPECT_FALSE(label->isFirstResponder());
        EXPECT_TRUE(clear(*label));
    }
    label->setText("");
    longPress({100, 225});
    // Paste on the emptied label reaches the delegate with empty text, giving "paste ".
    EXPECT_TRUE(menu.perform(UIEditAction::Paste));
    EXPECT_EQ(delegate->seen, (std::vector<std::string>{"cut 123", "copy 123", "paste "}));
}

TEST_F(EditableLabelTest, AHolderThatWillNotResignKeepsThePlaceAndNoMenuShows) {
    // The field refuses to end editing, so the label cannot take the first responder. Without it,
    // neither the menu nor the tint appears.
    struct Stubborn : UITextFieldDelegate {
        bool textFieldShouldEndEditing(UITextField*) override { return false; }
    };
    auto stubborn = std::make_shared<Stubborn>();
    auto field = std::make_shared<UITextField>(CGRect{20, 400, 200, 30});
    field->setDelegate(stubborn);
    window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    label->setText("123");
    longPress({100, 225});
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_FALSE(label->isFirstResponder());
    EXPECT_TRUE(clear(*label)) << "no tint on a label that is not the responder";
    EXPECT_FALSE(UIMenuController::sharedMenuController().isMenuVisible());
    field->setDelegate({});
}

}  // namespace
