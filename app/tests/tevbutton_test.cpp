// The language button: its label frames and fonts at a given size, the
// layout it gets only once an empty button is given a size, texts that
// shrink to fit, and the button drawn on a phone and a tablet screen.
#include "app/TevButton.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/tests/support/ScreenProbe.h"

namespace {

// Compares red, green, blue and alpha exactly, with no tolerance, so a label colour that is off by
// any amount fails the check.
bool sameColor(const Color& a, const Color& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// Each test gets a main loop on a virtual clock and the app data resource folder, and both are
// undone afterwards, so layout work the button posts runs only when a test drives the loop.
class TevButtonTest : public ::testing::Test {
protected:
    TevButtonTest() {
        // The button's deferred layout passes are posted to this loop; the destructor unsets it
        // again.
        MainLoop::setMain(&loop);
        // Lets UIImage::imageNamed and the label fonts find their files; reset to an empty path in
        // the destructor.
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
    }
    ~TevButtonTest() override {
        // Drains work still queued on the loop before the folder and the main loop are unset, so
        // no posted layout runs after the fixture is gone.
        loop.runUntilIdle();
        OsInfo::setResourceFolder("");
        MainLoop::setMain(nullptr);
    }
    // Time moves only when the test runs the loop, so the tests fix when a layout happens.
    MainLoop loop{MainLoop::Clock::VIRTUAL};
};

// Worked numbers for 300 x 100: the two labels are 34 + 24 = 58 high, so the block starts at (100
// - 58) / 2 = 21 and the secondary label follows at 21 + 34 = 55. At 140 x 58 the block fills the
// height and starts at 0; at 704 x 120 it starts at 31. The widths are the width minus 55 and the
// width minus 45, e.g. 245 and 255.
TEST_F(TevButtonTest, LabelsFormACentredBlockAtEverySize) {
    struct Case {
        CGSize size;
        CGRect primary, secondary;
    };
    const Case cases[] = {
        {{300, 100}, {10, 21, 245, 34}, {10, 55, 255, 24}},
        {{140, 58}, {10, 0, 85, 34}, {10, 34, 95, 24}},
        {{704, 120}, {10, 31, 649, 34}, {10, 65, 659, 24}},
    };
    for (const Case& c : cases) {
        // Tags each failure with the size being checked.
        SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
        auto button = std::make_shared<TevButton>(CGRect({0, 0}, c.size));
        // A button built with a size is laid out here, synchronously, instead of waiting for the
        // loop.
        button->setNeedsLayout();
        button->layoutIfNeeded();
        EXPECT_EQ(button->primaryLabel()->frame(), c.primary);
        EXPECT_EQ(button->secondaryLabel()->frame(), c.secondary);
        // The icon box is 25 x 25, 10 from the top and 10 from the right: 300 - 35 = 265, and 265
        // + 25 = 290.
        EXPECT_EQ(button->iconImageView()->frame(), CGRect(c.size.width - 35, 10, 25, 25));
        EXPECT_EQ(button->primaryLabel()->font(), UIFont("LeagueGothic", 30));
        EXPECT_EQ(button->secondaryLabel()->font(), UIFont("LeagueGothic", 20));
        // A condensed face of the machine stands in for the missing font.
        EXPECT_EQ(button->primaryLabel()->font().family(), "Bebas Neue");
    }
}

// A button made with an empty frame has placeholder label frames. Its icon moves as soon as the
// frame changes, but the labels are placed only by the layout pass that the loop runs.
TEST_F(TevButtonTest, EmptyButtonIsLaidOutWhenItGetsItsSize) {
    // As the main screen makes them.
    auto button = std::make_shared<TevButton>(CGRect());
    EXPECT_TRUE(button->clipsToBounds());
    auto primary = button->primaryLabel();
    auto secondary = button->secondaryLabel();
    // Before any layout both labels share the same placeholder frame.
    EXPECT_EQ(primary->frame(), CGRect(15, 10, 190, 29));
    EXPECT_EQ(secondary->frame(), CGRect(15, 10, 190, 29));
    // With zero width, the same width - 35 rule puts the icon at -35.
    EXPECT_EQ(button->iconImageView()->frame(), CGRect(-35, 10, 25, 25));
    EXPECT_TRUE(sameColor(primary->textColor(), Color{1, 1, 1, 1}));
    EXPECT_TRUE(sameColor(secondary->textColor(), Color{0, 0, 0, 1}));
    // Both labels shrink their text to fit the width; LongTextShrinksInsteadOfBeingCut checks what
    // that gives.
    EXPECT_TRUE(primary->adjustsFontSizeToFitWidth());
    EXPECT_TRUE(secondary->adjustsFontSizeToFitWidth());

    // Autoresizing moves the icon at once: the new width of 300 puts it at 265. The label frames
    // are left to the pass this call queues.
    button->setFrame(CGRect(10, 20, 300, 100));
    EXPECT_EQ(button->iconImageView()->frame(), CGRect(265, 10, 25, 25)) << "the flexible left margin";
    EXPECT_EQ(primary->frame(), CGRect(15, 10, 190, 29)) << "not before the layout pass";
    // Running the loop performs the queued pass, and the frames now match the 300 x 100 row of the
    // table test.
    loop.runUntilIdle();
    EXPECT_EQ(primary->frame(), CGRect(10, 21, 245, 34));
    EXPECT_EQ(secondary->frame(), CGRect(10, 55, 255, 24));

    // Texts and icon land in their views; a view taken out is no longer the
    // button's.
    auto icon = UIImage::imageNamed("appdata/images/icon-audio");
    // Stops here if the image did not load, since the checks below compare against it.
    ASSERT_TRUE(icon);
    button->setIconImage(icon);
    button->setPrimaryText("Spanish");
    button->setSecondaryText("Español");
    EXPECT_EQ(button->iconImageView()->image(), icon);
    EXPECT_EQ(primary->text(), "Spanish");
    EXPECT_EQ(secondary->text(), "Español");
    // Once it leaves its superview and the test drops its own pointer, the label is gone, which
    // shows the button does not keep it alive.
    primary->removeFromSuperview();
    primary.reset();
    EXPECT_EQ(button->primaryLabel(), nullptr);
    // With no primary label, setting its text must not crash; the text goes nowhere.
    button->setPrimaryText("ignored");
    button->setNeedsLayout();
    button->layoutIfNeeded();
    // The secondary label still sits at y 55, so the layout keeps room for the 21 + 34 of the
    // absent primary label.
    EXPECT_EQ(secondary->frame(), CGRect(10, 55, 255, 24)) << "below where the primary text stood";
}

// A text too wide for its label must shrink in size rather than be cut short.
TEST_F(TevButtonTest, LongTextShrinksInsteadOfBeingCut) {
    auto button = std::make_shared<TevButton>(CGRect(0, 0, 300, 100));
    button->setNeedsLayout();
    button->layoutIfNeeded();
    const std::string longText = "American Sign Language Interpreting Services";
    button->setPrimaryText(longText);
    button->setSecondaryText("Lengua de señas americana para servicios de interpretación");
    for (auto label : {button->primaryLabel(), button->secondaryLabel()}) {
        SCOPED_TRACE(label->text());
        // A fitted size below the font's own point size shows the text was shrunk.
        EXPECT_LT(label->fittedFontSize(), label->font().pointSize());
        // The shown text equals the set text, so nothing was truncated.
        EXPECT_EQ(label->displayedText(), label->text());
        // Measured at the fitted size, the text is no wider than the label, allowing half a point
        // for rounding.
        EXPECT_LE(label->font().fontWithSize(label->fittedFontSize()).widthOfText(label->text()),
                  label->bounds().width() + 0.5);
    }
    button->setPrimaryText("French");
    // The fitted size is worked out again for each new text, and a short one gets back the full 30
    // points.
    EXPECT_EQ(button->primaryLabel()->fittedFontSize(), 30) << "a short text keeps its size";
}

using Probe = ScreenProbe;

// Two buttons are rendered in a white window for each screen, written as a PNG, read back and
// sampled. Probe::at takes point coordinates and the scale s, so the same points hold on the 2x
// phone and the 1x tablet.
TEST_F(TevButtonTest, DrawnOnPhoneAndTablet) {
    struct Case {
        const char* name;
        CGSize screen;
        double scale;
    };
    const Case cases[] = {{"phone", {320, 568}, 2}, {"tablet", {768, 1024}, 1}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_shared<UIWindow>(CGRect({0, 0}, c.screen));
        window->setBackgroundColor(Color{1, 1, 1, 1});
        // The buttons span the screen less 10 points on each side: 300 on the phone and 748 on the
        // tablet.
        const double w = c.screen.width - 20;
        const struct {
            const char* icon;
            const char* background;
            const char* primary;
            const char* secondary;
        } entries[] = {{"icon-audio", "btn-green", "ASL", "Voice"}, {"icon-video", "btn-blue", "Spanish", "Español"}};
        std::vector<std::shared_ptr<TevButton>> buttons;
        for (int i = 0; i < 2; ++i) {
            auto b = std::make_shared<TevButton>(CGRect());
            b->setIconImage(UIImage::imageNamed(std::string("appdata/images/") + entries[i].icon));
            b->setBackgroundImage(UIImage::imageNamed(std::string("appdata/images/") + entries[i].background),
                                  UIControlStateNormal);
            b->setPrimaryText(entries[i].primary);
            b->setSecondaryText(entries[i].secondary);
            window->addSubview(b);
            // The frame is set after the button is added to the window, and the labels are placed
            // by the loop run below. The rows start at y 10 and y 120, each 100 high, which leaves
            // a white strip from 110 to 120.
            b->setFrame(CGRect(10, 10 + 110 * i, w, 100));
            buttons.push_back(b);
        }
        // Runs the queued layout passes before rendering.
        loop.runUntilIdle();

        UIRenderer renderer(window.get(), c.scale);
        const std::string path = dir / (std::string("tevbutton-") + c.name + ".png");
        ASSERT_TRUE(renderer.writePNG(path));
        auto image = UIImage::imageWithContentsOfFile(path);
        ASSERT_TRUE(image);
        // The pixel width is the points times the scale: 320 * 2 = 640 on the phone and 768 on the
        // tablet.
        EXPECT_EQ(image->pixelWidth(), int(c.screen.width * c.scale));
        const double s = c.scale;

        // Green button body, blue below it, white screen between them.
        uint32_t body = Probe::at(*image, s, 10 + w * 0.75, 60);
        EXPECT_GT(Probe::green(body), Probe::blue(body) + 0x40);
        EXPECT_GT(Probe::green(body), Probe::red(body));
        uint32_t body2 = Probe::at(*image, s, 10 + w * 0.75, 170);
        EXPECT_GT(Probe::blue(body2), Probe::red(body2) + 0x30);
        // y 115 falls in the gap between the buttons, where the opaque white window background
        // shows.
        EXPECT_EQ(Probe::at(*image, s, 10 + w / 2, 115), 0xffffffffu);

        // The icon's ink in its box at the top right, none left of it.
        const CGRect icon(10 + w - 35, 20, 25, 25);
        // Counts as ink any pixel whose green or red differs from the sampled body colour by more
        // than 0x40.
        auto notBody = [body](uint32_t p) {
            return std::abs(Probe::green(p) - Probe::green(body)) > 0x40 || std::abs(Probe::red(p) - Probe::red(body)) > 0x40;
        };
        EXPECT_GT(Probe::countPixels(*image, s, icon, notBody), 20) << "icon drawn";
        // White text in the primary label, black text in the secondary.
        const CGRect primary(20, 31, w - 55, 34), secondary(20, 65, w - 45, 24);
        auto white = [](uint32_t p) { return Probe::red(p) > 0xe0 && Probe::green(p) > 0xe0 && Probe::blue(p) > 0xe0; };
        auto black = [](uint32_t p) { return Probe::red(p) < 0x30 && Probe::green(p) < 0x30 && Probe::blue(p) < 0x30; };
        // Pixel counts grow with area, so the threshold scales with s * s: on the phone the label
        // needs more than 160 white pixels.
        EXPECT_GT(Probe::countPixels(*image, s, primary, white), 40 * s * s);
        // No black in the primary label and no white in the secondary shows the two colours are
        // not swapped.
        EXPECT_EQ(Probe::countPixels(*image, s, primary, black), 0);
        EXPECT_GT(Probe::countPixels(*image, s, secondary, black), 20 * s * s);
        EXPECT_EQ(Probe::countPixels(*image, s, secondary, white), 0);
        // Kept under VORLIX_KEEP_PNG, for a look by eye.
        if (const char* keep = std::getenv("VORLIX_KEEP_PNG"))
            renderer.writePNG(std::string(keep) + "/tevbutton-" + c.name + ".png");
    }
}

}  // namespace
