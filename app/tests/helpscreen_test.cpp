// The help screen on a phone and a tablet: the two pages and the button
// that turns them, the page forgotten on leaving, the title, the landscape
// pictures of a turned tablet, and the screen as drawn.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/HelpViewController.h"
#include "app/tests/support/SignedInScreenFixture.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIToolbar.h"

namespace {

// The instruction pages' colours (as the build draws them).
constexpr uint32_t kFirstPage = 0x276397;
// Both colours are compared through near() with a tolerance of 12 or 16, not matched exactly.
constexpr uint32_t kSecondPage = 0x3b7a2a;

// The model goes to useDevice; tablet selects the expected widths, titles and landscape behaviour.
struct Device {
    const char* model;
    bool tablet;
};

// Instantiated at the end of the file once for a phone and once for a tablet.
class HelpScreenTest : public SignedInScreenFixture, public ::testing::WithParamInterface<Device> {
protected:
    void SetUp() override {
        SignedInScreenFixture::SetUp();
        // A screen left open by an earlier test never went away.
        HelpViewController::setPageFlag(false);
        useDevice(GetParam().model);
    }

    // A new help screen pushed as the language-button screen does.
    std::shared_ptr<HelpViewController> open() {
        auto help = std::make_shared<HelpViewController>();
        // The push is animated, and settle() runs before the screen is handed to the test.
        navigation->pushViewController(help, true);
        settle();
        return help;
    }

    // Both helpers read the first subview of the item's custom view; dynamic_cast yields null if
    // it has another type, and at(0) throws if there is none.
    static UIButton* buttonOf(const std::shared_ptr<UIBarButtonItem>& item) {
        return dynamic_cast<UIButton*>(item->customView()->subviews().at(0).get());
    }
    static UILabel* labelOf(const std::shared_ptr<UIBarButtonItem>& item) {
        return dynamic_cast<UILabel*>(item->customView()->subviews().at(0).get());
    }
    // The middle of a toolbar item's view, in the window's points.
    CGPoint centreOf(const std::shared_ptr<UIBarButtonItem>& item) {
        auto view = item->customView();
        // A null target view converts to window coordinates. For example, a 70-wide view at x 250
        // has its centre at x 285.
        const CGRect r = view->convertRectToView(view->bounds(), nullptr);
        return {r.x() + r.width() / 2, r.y() + r.height() / 2};
    }
    // The colour in the middle of the picture shown now.
    static uint32_t pictureColour(const std::shared_ptr<HelpViewController>& help) {
        auto image = help->backgroundImageView()->image();
        if (!image) return 0;
        // This samples halfway across and one twentieth of the way down. No image gives 0, so a
        // colour check fails instead of crashing.
        return image->pixelRGBA(image->pixelWidth() / 2, image->pixelHeight() / 20);
    }
};

TEST_P(HelpScreenTest, TheButtonTurnsBetweenTheTwoPages) {
    const bool tablet = GetParam().tablet;
    auto help = open();
    auto next = help->topToolNextButton();
    ASSERT_NE(buttonOf(next), nullptr);
    // The custom view and its button share the width: 100 points on a tablet, 70 on a phone.
    EXPECT_EQ(next->customView()->frame().width(), tablet ? 100 : 70);
    EXPECT_EQ(buttonOf(next)->frame().width(), tablet ? 100 : 70);

    struct Step {
        bool secondPage;
        const char* picture;
        const char* title;
        uint32_t colour;
    };
    const Step steps[] = {
        {false, HelpViewController::kFirstPagePortrait, tablet ? "Next Page" : "Next", kFirstPage},
        {true, HelpViewController::kSecondPagePortrait, tablet ? "Previous Page" : "Previous", kSecondPage},
        {false, HelpViewController::kFirstPagePortrait, tablet ? "Next Page" : "Next", kFirstPage},
    };
    // Step 0 is the opened state with no tap; each later step taps once, so the third step proves
    // the button turns back to page one.
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) finger->tap(centreOf(next));
        EXPECT_EQ(HelpViewController::pageFlag(), steps[i].secondPage);
        EXPECT_EQ(help->pictureName(), steps[i].picture);
        EXPECT_EQ(buttonOf(next)->currentTitle(), steps[i].title);
        EXPECT_TRUE(near(pictureColour(help), steps[i].colour, 12));
    }
}

TEST_P(HelpScreenTest, LeavingOnTheSecondPageOpensTheNextHelpOnTheFirst) {
    auto help = open();
    finger->tap(centreOf(help->topToolNextButton()));
    ASSERT_TRUE(HelpViewController::pageFlag());

    // Done pops back to the fixture's first screen and clears the static page flag, so the next
    // help screen opens on page one.
    finger->tap(centreOf(help->topToolbarDoneButton()));
    settle();
    EXPECT_EQ(navigation->topViewController(), first);
    EXPECT_FALSE(HelpViewController::pageFlag());

    auto again = open();
    EXPECT_EQ(again->pictureName(), HelpViewController::kFirstPagePortrait);
    EXPECT_EQ(buttonOf(again->topToolNextButton())->currentTitle(), GetParam().tablet ? "Next Page" : "Next");
}

TEST_P(HelpScreenTest, TheToolbarAndItsTitle) {
    const bool tablet = GetParam().tablet;
    auto help = open();
    auto bar = help->topToolbar();
    EXPECT_EQ(bar->barStyle(), UIBarStyleBlack);
    EXPECT_TRUE(bar->isTranslucent());
    EXPECT_FALSE(bar->isMultipleTouchEnabled());
    // The order is Done, space, title, space, next; the two flexible spaces keep the title
    // centred.
    ASSERT_EQ(bar->items().size(), 5u);
    EXPECT_EQ(bar->items()[0], help->topToolbarDoneButton());
    EXPECT_TRUE(bar->items()[1]->isFlexibleSpace());
    EXPECT_EQ(bar->items()[2], help->topToolbarTitle());
    EXPECT_TRUE(bar->items()[3]->isFlexibleSpace());
    EXPECT_EQ(bar->items()[4], help->topToolNextButton());
    // Reading it again styles the same toolbar again, with the same items.
    EXPECT_EQ(help->topToolbar(), bar);
    EXPECT_EQ(bar->items()[0], help->topToolbarDoneButton());

    auto done = help->topToolbarDoneButton();
    EXPECT_EQ(buttonOf(done)->currentTitle(), "Done");
    EXPECT_EQ(done->customView()->frame().size, (CGSize{70, 22}));
    EXPECT_FALSE(done->customView()->isOpaque());

    auto* title = labelOf(help->topToolbarTitle());
    ASSERT_NE(title, nullptr);
    // Only the phone pads the title with four leading spaces.
    EXPECT_EQ(title->text(), tablet ? "Instructions" : "    Instructions");
    EXPECT_EQ(title->frame().size, (CGSize{150, 22}));
    EXPECT_EQ(title->textAlignment(), UITextAlignmentCenter);
    EXPECT_EQ(title->font(), UIFont::boldSystemFontOfSize(21));
    // The title's colour components are the bytes of kFirstPage: 0x27, 0x63, 0x97.
    EXPECT_NEAR(title->textColor().red, 0x27 / 255.0, 1e-9);
    EXPECT_NEAR(title->textColor().green, 0x63 / 255.0, 1e-9);
    EXPECT_NEAR(title->textColor().blue, 0x97 / 255.0, 1e-9);
    // The displayed text equals the text only when the title is not cut short within its 150-point
    // width.
    EXPECT_EQ(title->displayedText(), title->text()) << "the whole title shows";
}

TEST_P(HelpScreenTest, ATurnedTabletShowsTheLandscapePictureOfItsPage) {
    const bool tablet = GetParam().tablet;
    auto help = open();
    finger->tap(centreOf(help->topToolNextButton()));

    // The device turns; the view model turns the screen in front.
    Application::shared().driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    // Only a tablet turns the help screen; a phone keeps the portrait picture of the second page.
    EXPECT_EQ(help->isLandscape(), tablet);
    EXPECT_EQ(help->pictureName(),
              tablet ? HelpViewController::kSecondPageLandscape : HelpViewController::kSecondPagePortrait);
    if (tablet) {
        auto image = help->backgroundImageView()->image();
        EXPECT_GT(image->pixelWidth(), image->pixelHeight());
    }

    // On the turned tablet, the button's tap leads to the first page's landscape picture.
    finger->tap(centreOf(help->topToolNextButton()));
    EXPECT_EQ(help->pictureName(),
              tablet ? HelpViewController::kFirstPageLandscape : HelpViewController::kFirstPagePortrait);
}

TEST_P(HelpScreenTest, DrawnWithTheToolbarOverThePicture) {
    const bool tablet = GetParam().tablet;
    auto help = open();
    const double width = Application::shared().screenWidth(), height = Application::shared().screenHeight();
    auto page1 = render(tablet ? "help-tablet" : "help-phone");
    ASSERT_TRUE(page1);
    // The image is in pixels, so its width is the screen's points times the scale, for example 320
    // × 2 = 640.
    EXPECT_EQ(page1->pixelWidth(), static_cast<int>(width * Application::shared().screenScale()));
    // The picture fills the screen below the bar; the bar is dark.
    EXPECT_TRUE(near(at(page1, width * 0.95, height * 0.1), kFirstPage, 16));
    // This samples 3 points above the toolbar's bottom edge, inside the bar.
    const uint32_t bar = at(page1, width / 2, UIToolbar::kHeight - 3);
    EXPECT_LT((bar >> 24) & 0xff, 0x60u);
    // The title's blue stands in the bar's middle.
    bool titleSeen = false;
    // The scan covers 120 points around the middle, y 14 to 30, in half-point steps, and stops at
    // the first pixel within 40 of the title's colour.
    for (double x = width / 2 - 60; x < width / 2 + 60 && !titleSeen; x += 0.5)
        for (double y = 14; y < 30 && !titleSeen; y += 0.5)
            titleSeen = near(at(page1, x, y), 0x276397, 40);
    EXPECT_TRUE(titleSeen);

    finger->tap(centreOf(help->topToolNextButton()));
    // This renders after the tap, so the picture below the bar is the second page's.
    auto second = render(tablet ? "help-tablet-2" : "help-phone-2");
    EXPECT_TRUE(near(at(second, width * 0.95, height * 0.1), kSecondPage, 16));
}

// The name generator gives the instantiations "Phone" and "Tablet" suffixes instead of indices.
INSTANTIATE_TEST_SUITE_P(Devices, HelpScreenTest,
                         ::testing::Values(Device{SignedInScreenFixture::kPhone, false},
                                           Device{SignedInScreenFixture::kTablet, true}),
                         [](const auto& info) { return std::string(info.param.tablet ? "Tablet" : "Phone"); });

}  // namespace
