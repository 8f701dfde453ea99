// The language-button screen: its layouts, button order and reuse, the
// taps that call or play a movie, and how it looks on a phone and tablet.
#include <optional>

#include "app/LocalStore.h"
#include "app/StoreEntities.h"
#include "app/TevButton.h"
#include "app/TevViewController.h"
#include "app/tests/support/ScreenFixture.h"
#include "ios/platform/ui/MoviePlayer.h"
#include "ios/platform/ui/ProgressHUD.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIToolbar.h"

namespace {

// Leaving displayOrder unset, or demoURL empty, makes add skip writing that key to the entry.
struct Entry {
    int64_t id;
    std::optional<int64_t> displayOrder;
    std::string address = "5551230000";
    std::string label = "Language";
    int64_t icon = 1;
    std::string demoURL = "";
};

// Allows 0.01 per component, since tablet cell sizes such as 1024 / 3 are not exact.
bool sameRect(const CGRect& a, const CGRect& b) {
    auto eq = [](double x, double y) { return std::abs(x - y) < 0.01; };
    return eq(a.x(), b.x()) && eq(a.y(), b.y()) && eq(a.width(), b.width()) && eq(a.height(), b.height());
}

// Formats a rect with two decimals for failure messages.
std::string str(const CGRect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%.2f, %.2f, %.2f, %.2f)", r.x(), r.y(), r.width(), r.height());
    return text;
}

}  // namespace

// Every test starts with a freshly made TevViewController; useShared swaps in the shared
// controller for tests that need it.
class TevScreenTest : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        // Runs after the base SetUp and before the controller is made.
        makeScreens();
        screen = std::make_shared<TevViewController>();
    }
    void TearDown() override {
        // The controller is released before the base fixture tears down.
        screen.reset();
        ScreenFixture::TearDown();
    }

    // Writes one address book entry into the local store. The alternate label is always the label
    // plus " (alt)", which the ordering test reads back as the secondary text.
    std::shared_ptr<DBAddressBookEntry> add(const Entry& e) {
        auto entry = core->localStore()->insertEntityForClass<DBAddressBookEntry>();
        entry->setValueForKey("databaseID", AppValue(e.id));
        if (e.displayOrder) entry->setValueForKey("displayOrder", AppValue(*e.displayOrder));
        entry->setValueForKey("address", AppValue(e.address));
        entry->setValueForKey("label", AppValue(e.label));
        entry->setValueForKey("tevAlternateLabel", AppValue(e.label + " (alt)"));
        entry->setValueForKey("tevIconID", AppValue(e.icon));
        if (!e.demoURL.empty()) entry->setValueForKey("tevDemoURLString", AppValue(e.demoURL));
        return entry;
    }
    void addMany(int n) {
        // Entry i gets ID i + 1, no display order, the address "55512300" followed by 10 + i, and
        // the label "L" followed by i. For i = 0 that is "5551230010" and "L0".
        for (int i = 0; i < n; ++i) add({i + 1, std::nullopt, "55512300" + std::to_string(10 + i), "L" + std::to_string(i)});
    }

    // The screen's view loaded off screen, its scroll view of the size.
    void layOut(double w, double h) {
        // Calling view() loads the view so the scroll view exists before its frame is set.
        // Contacts must be loaded before updateButtons builds one button for each of them.
        screen->view();
        screen->scrollView()->setFrame({0, 44, w, h});
        screen->loadContacts();
        screen->updateButtons();
    }

    // The centre of a language button in the window.
    CGPoint centreOf(const std::shared_ptr<UIButton>& b) {
        // Converting to a null view gives window coordinates, which finger->tap works in.
        const CGRect f = b->convertRectToView(b->bounds(), nullptr);
        return f.center();
    }

    // The shared controller may keep a loaded view from an earlier test, so its page is reset to
    // the first.
    void useShared() {
        screen = TevViewController::controller();
        if (screen->isViewLoaded()) screen->pageController()->setCurrentPage(0);
    }

    std::shared_ptr<TevViewController> screen;
};

// --- Layouts ---

TEST_F(TevScreenTest, LayoutTables) {
    enum Which { LANG, NEXT, PREV };
    struct Place {
        Which list;
        size_t index;
        CGRect frame;
    };
    // A tablet page is 3 columns across 1024 and 7 rows across 660: cw is about 341.33 and ch is
    // about 94.29. Each button is inset 10 from every side of its cell.
    const double cw = 1024.0 / 3, ch = 660.0 / 7;
    // Phone, 9 entries: each page takes 4 language rows 80 apart, then the page-button row at y
    // 326. The middle page splits that row into a 145-wide previous button and a 145-wide next
    // button. So page one holds 0 to 3, page two holds 4 to 7, and the last page holds 8 with a
    // full-width previous button.
    struct Case {
        double w, h;
        int entries, pages;
        size_t pageButtons;
        std::vector<Place> places;
    } cases[] = {
        {320, 400, 9, 3, 2,
         {{LANG, 0, {10, 10, 300, 60}},
          {LANG, 1, {10, 90, 300, 60}},
          {LANG, 2, {10, 170, 300, 60}},
          {LANG, 3, {10, 250, 300, 60}},
          {LANG, 4, {330, 10, 300, 60}},
          {LANG, 8, {650, 10, 300, 60}},
          {NEXT, 0, {10, 326, 300, 44}},
          {PREV, 0, {330, 326, 145, 44}},
          {NEXT, 1, {485, 326, 145, 44}},
          {PREV, 1, {650, 326, 300, 44}}}},
        {1024, 700, 21, 1, 0,
         {{LANG, 0, {10, 10, cw - 20, ch - 20}}, {LANG, 20, {2 * cw + 10, 6 * ch + 10, cw - 20, ch - 20}}}},
        {1024, 700, 22, 2, 1,
         {{LANG, 19, {cw + 10, 6 * ch + 10, cw - 20, ch - 20}},
          {NEXT, 0, {2 * cw + 10, 6 * ch + 10, cw - 20, ch - 20}},
          {PREV, 0, {1024 + 10, 10, cw - 20, ch - 20}},
          {LANG, 20, {1024 + cw + 10, 10, cw - 20, ch - 20}},
          {LANG, 21, {1024 + 2 * cw + 10, 10, cw - 20, ch - 20}}}},
        {1024, 700, 42, 3, 2,
         {{LANG, 20, {1024 + cw + 10, 10, cw - 20, ch - 20}},
          {LANG, 38, {1024 + cw + 10, 6 * ch + 10, cw - 20, ch - 20}},
          {NEXT, 1, {1024 + 2 * cw + 10, 6 * ch + 10, cw - 20, ch - 20}},
          {PREV, 1, {2048 + 10, 10, cw - 20, ch - 20}},
          {LANG, 41, {2048 + 10, ch + 10, cw - 20, ch - 20}}}},
    };
    // Tablet cells fill row by row: 21 entries fill one page with no page buttons. With 22, the
    // next button takes the last cell and entries 20 and 21 follow the previous button. With 42,
    // page two ends with 38 and then next, and entry 41 lands at column 0 of row 1 on page three.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.w)) + "x" + std::to_string(static_cast<int>(c.h)) + " with " +
                     std::to_string(c.entries));
        // The store is wiped and the controller made anew for each case, so no buttons carry over.
        core->localStore()->wipe();
        screen = std::make_shared<TevViewController>();
        addMany(c.entries);
        layOut(c.w, c.h);
        EXPECT_EQ(screen->pages(), c.pages);
        ASSERT_EQ(screen->tevButtons().size(), static_cast<size_t>(c.entries));
        ASSERT_EQ(screen->nextButtons().size(), c.pageButtons);
        ASSERT_EQ(screen->previousButtons().size(), c.pageButtons);
        for (const auto& p : c.places) {
            const auto& list = p.list == LANG ? screen->tevButtons() : p.list == NEXT ? screen->nextButtons()
                                                                                       : screen->previousButtons();
            ASSERT_LT(p.index, list.size());
            EXPECT_TRUE(sameRect(list[p.index]->frame(), p.frame))
                << "button " << p.index << " of list " << p.list << " at " << str(list[p.index]->frame())
                << ", expected " << str(p.frame);
        }
        // The content spans every page side by side: 3 * 320 = 960 for the phone case.
        EXPECT_EQ(screen->scrollView()->contentSize().width, c.pages * c.w);
        EXPECT_EQ(screen->pageController()->numberOfPages(), c.pages);
        for (const auto& b : screen->nextButtons()) {
            EXPECT_EQ(b->currentTitle(), "VIEW MORE LANGUAGES");
            EXPECT_EQ(b->titleFont().fontName(), "LeagueGothic");
            // The title size is half the button height, capped at 40: 22 for a 44-high phone
            // button and about 37.14 for a tablet cell.
            EXPECT_DOUBLE_EQ(b->titleFont().pointSize(), std::min(b->frame().height() / 2, 40.0));
            // The face standing in for the condensed one keeps the title
            // inside a tablet's button.
            if (c.w >= 1024) {
                EXPECT_LE(b->titleFont().widthOfText(b->currentTitle()), b->frame().width());
            }
        }
        for (const auto& b : screen->previousButtons()) EXPECT_EQ(b->currentTitle(), "PREVIOUS PAGE");
    }
}

// A view too small for a row or a column still lays out without dividing
// by zero or making endless pages.
TEST_F(TevScreenTest, TinyScrollViewsStillLayOut) {
    // The last size is zero in both directions.
    addMany(5);
    for (auto [w, h] : {std::pair{200.0, 50.0}, {640.0, 150.0}, {0.0, 0.0}}) {
        layOut(w, h);
        // Between 1 and 5 pages for 5 entries means the layout never lets pages go past one per
        // entry.
        EXPECT_GE(screen->pages(), 1);
        EXPECT_LE(screen->pages(), 5);
        EXPECT_EQ(screen->tevButtons().size(), 5u);
    }
}

// Entries with a display order come first, in ascending order (1, then 3). The rest follow by
// database ID (5, then 7), whatever the order they were inserted in.
TEST_F(TevScreenTest, ButtonsFollowDisplayOrderThenDatabaseID) {
    add({7, std::nullopt, "5550000007", "seven"});
    add({2, 3, "5550000002", "order three"});
    add({5, std::nullopt, "5550000005", "five"});
    add({9, 1, "5550000009", "order one"});
    layOut(320, 400);
    std::vector<std::string> labels;
    for (const auto& e : screen->dbContacts()) labels.push_back(e->label());
    EXPECT_EQ(labels, (std::vector<std::string>{"order one", "order three", "five", "seven"}));
    for (size_t i = 0; i < screen->tevButtons().size(); ++i) {
        // Each button's tag is its index in the sorted list.
        EXPECT_EQ(screen->tevButtons()[i]->tag(), static_cast<int>(i));
        auto tev = std::dynamic_pointer_cast<TevButton>(screen->tevButtons()[i]);
        ASSERT_NE(tev, nullptr);
        EXPECT_EQ(tev->primaryLabel()->text(), labels[i]);
        EXPECT_EQ(tev->secondaryLabel()->text(), labels[i] + " (alt)");
    }
}

TEST_F(TevScreenTest, RefreshWithTheSameCountKeepsTheButtons) {
    auto first = add({1, std::nullopt, "5550000001", "Spanish", 1});
    add({2, std::nullopt, "5550000002", "French", 2});
    layOut(320, 400);
    const auto before = screen->tevButtons();
    const auto background = before[0]->backgroundImageForState(UIControlStateNormal);
    ASSERT_NE(background, nullptr);

    // Changes the label and icon in place, leaving the number of entries the same.
    first->setValueForKey("label", AppValue(std::string("Italian")));
    first->setValueForKey("tevIconID", AppValue(int64_t{2}));
    // updateUI reloads the contacts, as dbContacts shows, but with an unchanged count it keeps the
    // very same button objects.
    screen->updateUI();
    EXPECT_EQ(screen->dbContacts()[0]->label(), "Italian");
    ASSERT_EQ(screen->tevButtons(), before);
    // Not reset: the earlier look and text stay until the count changes.
    auto primary = [](const std::shared_ptr<UIButton>& b) {
        return std::dynamic_pointer_cast<TevButton>(b)->primaryLabel()->text();
    };
    EXPECT_EQ(primary(before[0]), "Spanish");
    // The same image pointer, so the background was not set again.
    EXPECT_EQ(before[0]->backgroundImageForState(UIControlStateNormal), background);

    // A third entry changes the count, so the buttons are refreshed. The first button object is
    // reused, now with the new text, and the new button goes into the scroll view.
    add({3, std::nullopt, "5550000003", "German"});
    screen->updateUI();
    ASSERT_EQ(screen->tevButtons().size(), 3u);
    EXPECT_EQ(screen->tevButtons()[0], before[0]);
    EXPECT_EQ(primary(screen->tevButtons()[0]), "Italian");
    EXPECT_EQ(screen->tevButtons()[2]->superview(), screen->scrollView().get());

    // After every entry is removed and one is added, only one button remains, and the old second
    // button has left the scroll view.
    core->localStore()->deleteEntity(first);
    core->localStore()->deleteEntitiesOfClass<DBAddressBookEntry>();
    add({4, std::nullopt, "5550000004", "Polish"});
    screen->updateUI();
    ASSERT_EQ(screen->tevButtons().size(), 1u);
    EXPECT_EQ(before[1]->superview(), nullptr);
}

// --- Taps ---

TEST_F(TevScreenTest, ASecondTapBeforeTheScreenShowsAgainDoesNothing) {
    // Calls and contact changes go through the shared screen.
    useShared();
    // Drives a login through the fixture's stubbed verify answer and success callback, and pins
    // the core at state 4 before any tap.
    signedInAs("5551234567", "pw");
    core->login();
    lastSent("verify")->answer(ok("{}"));
    core->callHandlerLoginSuccessful(*handler);
    ASSERT_EQ(core->state(), 4);
    add({1, std::nullopt, "5550000001", "Spanish"});
    add({2, std::nullopt, "5550000002", "French"});
    show(screen);
    // Clears the events recorded so far, so only the taps' calls are compared.
    handler->take();

    // Two quick taps: only the first places a call, because the screen stays busy with the
    // language action.
    finger->tap(centreOf(screen->tevButtons()[0]));
    finger->tap(centreOf(screen->tevButtons()[1]));
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"call 5550000001"}));
    EXPECT_TRUE(screen->handlingLanguageAction());

    // The overlay says the call started.
    bool overlay = false;
    // Keeps the result for the last ProgressHUD found among the view's subviews.
    for (const auto& v : screen->view()->subviews())
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(v))
            overlay = hud->isShowing() && hud->labelText() == "Call Started. Please wait.";
    EXPECT_TRUE(overlay);

    // Shown again (a screen over it went away, the call over), a tap calls
    // again.
    core->callHandlerCallTerminated(*handler);
    for (const auto& v : screen->view()->subviews())
        if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(v)) hud->hide(false);
    handler->take();
    nav->pushViewController(std::make_shared<UIViewController>(), false);
    nav->popViewControllerAnimated(false);
    settle();
    EXPECT_FALSE(screen->handlingLanguageAction());
    finger->tap(centreOf(screen->tevButtons()[1]));
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"call 5550000002"}));
}

TEST_F(TevScreenTest, WithoutNetworkATapShowsTheAlertAndCallsNothing) {
    // Calls and contact changes go through the shared screen.
    useShared();
    add({1, std::nullopt, "5550000001", "Spanish"});
    show(screen);
    // Clears events from showing the screen.
    handler->take();
    networkUp(false);
    finger->tap(centreOf(screen->tevButtons()[0]));
    EXPECT_EQ(lastAlertText(), "Your network is unable to establish a connection to the server.");
    // Dismissing the alert clears the busy flag, and no number is kept.
    for (auto& a : UIModalAlert::visibleAlerts()) a->tapButton(0);
    settle();
    EXPECT_FALSE(screen->handlingLanguageAction());
    EXPECT_FALSE(core->numberToCall().has_value());
    EXPECT_TRUE(handler->take().empty());

    // Back on the network the same button calls (kept for the engine).
    networkUp(true);
    finger->tap(centreOf(screen->tevButtons()[0]));
    // The number is recorded on the core rather than as a handler event.
    EXPECT_EQ(core->numberToCall(), std::optional<std::string>("5550000001"));
}

TEST_F(TevScreenTest, ADemoEntryPlaysItsMovieInsteadOfCalling) {
    // Calls and contact changes go through the shared screen.
    useShared();
    const std::string url = "https://127.0.0.1/movies/demo.mp4";
    add({1, std::nullopt, "DeMo", "Demonstration", 2, url});
    show(screen);
    // A 3000 ms playback lets the movie end by itself within the settle(3500) below.
    MoviePlayerController::setPlaybackMs(3000);
    finger->tap(centreOf(screen->tevButtons()[0]));
    // Gives the player time to be presented.
    settle(500);

    auto player = std::dynamic_pointer_cast<MoviePlayerViewController>(screen->presentedViewController());
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->moviePlayer()->contentURL(), url);
    EXPECT_TRUE(player->moviePlayer()->isPreparedToPlay());
    EXPECT_TRUE(player->moviePlayer()->allowsAirPlay());
    EXPECT_FALSE(player->moviePlayer()->accessibilityLanguage().has_value());
    EXPECT_TRUE(player->moviePlayer()->isPlaying());
    EXPECT_EQ(MoviePlayerController::current(), player->moviePlayer());
    // The app records the movie's address as an opened URL, and no call number is set.
    EXPECT_EQ(app.openedURLs(), std::vector<std::string>{url});
    EXPECT_FALSE(core->numberToCall().has_value());

    // It ends by itself; the player goes and the screen shows again.
    settle(3500);
    EXPECT_FALSE(player->moviePlayer()->isPlaying());
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_FALSE(screen->handlingLanguageAction());

    // Its observations are back: new contacts reach the buttons.
    add({2, std::nullopt, "5550000002", "French"});
    // The notification is posted by hand; two buttons show the screen is listening again after the
    // player left.
    NotificationCenter::defaultCenter().post(QelCore::kContactsUpdatedNotification, core.get());
    EXPECT_EQ(screen->tevButtons().size(), 2u);

    // A driver may end it early.
    finger->tap(centreOf(screen->tevButtons()[0]));
    settle(500);
    ASSERT_NE(MoviePlayerController::current(), nullptr);
    // Stopping playback early also dismisses the player.
    MoviePlayerController::current()->stop();
    settle(500);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    // Restores the default length so later tests are not affected.
    MoviePlayerController::setPlaybackMs(MoviePlayerController::kDefaultPlaybackMs);
}

TEST_F(TevScreenTest, AMovieAddressThatIsNoPlainWebURLIsNotPlayed) {
    // Calls and contact changes go through the shared screen.
    useShared();
    // With an empty string add writes no tevDemoURLString at all. In each case the tap presents
    // nothing, the busy flag ends clear, and no URL is opened.
    for (const char* url : {"file:///etc/passwd", "https://user:pw@127.0.0.1/demo.mp4", ""}) {
        SCOPED_TRACE(url);
        core->localStore()->deleteEntitiesOfClass<DBAddressBookEntry>();
        add({1, std::nullopt, "demo", "Demonstration", 2, url});
        // The screen is shown only once; nav stays null until the first show.
        if (!nav) show(screen);
        // Rebuilds the buttons from the entry just written.
        screen->updateUI();
        finger->tap(centreOf(screen->tevButtons()[0]));
        settle(500);
        EXPECT_EQ(screen->presentedViewController(), nullptr);
        EXPECT_FALSE(screen->handlingLanguageAction());
    }
    EXPECT_TRUE(app.openedURLs().empty());
}

// --- Pages and the toolbar ---

TEST_F(TevScreenTest, PageButtonsTurnPagesAndTheIndicatorFollows) {
    // Calls and contact changes go through the shared screen.
    useShared();
    addMany(9);
    show(screen);
    // One page is the scroll view's width, so page n sits at a content offset of n * w.
    const double w = screen->scrollView()->bounds().width();
    ASSERT_EQ(screen->pages(), 3);
    // The first next button is on page one and the second on page two.
    finger->tap(centreOf(screen->nextButtons()[0]));
    settle();
    EXPECT_EQ(screen->pageController()->currentPage(), 1);
    EXPECT_EQ(screen->scrollView()->contentOffset().x, w);
    finger->tap(centreOf(screen->nextButtons()[1]));
    settle();
    EXPECT_EQ(screen->pageController()->currentPage(), 2);
    finger->tap(centreOf(screen->previousButtons()[1]));
    settle();
    EXPECT_EQ(screen->pageController()->currentPage(), 1);
    // A relayout keeps the page.
    screen->updateButtons();
    EXPECT_EQ(screen->scrollView()->contentOffset().x, w);
    // Home goes back to the first page.
    screen->homeAction(nullptr);
    settle();
    EXPECT_EQ(screen->pageController()->currentPage(), 0);
    EXPECT_EQ(screen->scrollView()->contentOffset().x, 0);
}

// The toolbar has five items, with a flexible space at index 1. Items 0 and 3 present sheets and
// item 4 pushes a screen.
TEST_F(TevScreenTest, ToolbarItemsAndWhatTheyOpen) {
    // Calls and contact changes go through the shared screen.
    useShared();
    show(screen);
    const auto& items = screen->topToolbar()->items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[1]->isFlexibleSpace());
    EXPECT_EQ(screen->topToolbar()->barStyle(), UIBarStyleBlack);
    EXPECT_TRUE(screen->topToolbar()->isTranslucent());

    // Taps the centre of the item's custom view in window coordinates.
    auto tapItem = [&](size_t i) {
        auto v = items[i]->customView();
        finger->tap(v->convertRectToView(v->bounds(), nullptr).center());
        settle();
    };
    // The dial pad and the settings come in a navigation controller that
    // the screen's own presents; "Done" at the bar's left closes them.
    for (size_t i : {size_t{0}, size_t{3}}) {
        tapItem(i);
        auto sheet = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->topViewController()->className(), i == 0 ? "KeypadViewController" : "SettingViewController");
        settle();
        // Saves an image of the sheet before it is closed.
        render(i == 0 ? "tev-dialpad-sheet" : "tev-settings-sheet");
        // (40, half the bar height) lands at the left of the sheet's navigation bar.
        finger->tap({40, UINavigationController::kNavigationBarHeight / 2});
        settle();
        EXPECT_EQ(nav->presentedViewController(), nullptr);
    }

    // The pushed screen makes the navigation stack two deep.
    tapItem(4);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

// --- How it looks ---

class TevScreenRenderTest : public TevScreenTest, public ::testing::WithParamInterface<const char*> {};

// Runs once for each device parameter; pad is true only when the parameter equals kTablet.
TEST_P(TevScreenRenderTest, PhoneAndTablet) {
    setDevice(GetParam());
    useShared();
    const bool pad = std::string(GetParam()) == kTablet;
    // Twenty entries are enough for more than one page on both devices; the icon ID alternates, 1
    // for even i and 2 for odd i.
    for (int i = 0; i < 20; ++i)
        add({i + 1, std::nullopt, "55512300" + std::to_string(10 + i), "Language " + std::to_string(i + 1),
             i % 2 ? 2 : 1});
    show(screen);
    settle();
    auto image = render(pad ? "tev-tablet" : "tev-phone");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelWidth(), static_cast<int>(Application::shared().screenWidth() * image->scale()));

    // The language buttons show their backgrounds: green, then blue.
    auto green = UIImage::imageNamed("images/btn-green");
    auto blue = UIImage::imageNamed("images/btn-blue");
    ASSERT_TRUE(green && blue);
    for (size_t i : {size_t{0}, size_t{1}}) {
        const auto& b = screen->tevButtons()[i];
        const CGRect f = b->convertRectToView(b->bounds(), nullptr);
        const auto& img = i == 0 ? green : blue;
        // The expected colour is read from the background image at one eighth of its width and
        // half its height, and compared, within 12, with the render at the same relative point of
        // the button.
        const uint32_t want = img->pixelRGBA(img->pixelWidth() / 8, img->pixelHeight() / 2);
        EXPECT_TRUE(near(at(image, f.x() + f.width() / 8, f.y() + f.height() / 2), rgb(want), 12)) << "button " << i;
    }
    // The toolbar is dark across its free middle.
    const uint32_t bar = at(image, Application::shared().screenWidth() * 0.3, 22);
    EXPECT_LT((bar >> 24) & 0xff, 80u);
    // More pages than one: the indicator's current dot in its green.
    ASSERT_GT(screen->pages(), 1);
    auto pc = screen->pageController();
    // The first dot's centre is converted to window coordinates and its colour is checked within a
    // tolerance of 40.
    const CGPoint dot = pc->convertPointToView(pc->dotCenter(0), nullptr);
    EXPECT_TRUE(near(at(image, dot.x, dot.y), 0xa5ca57, 40));
}

// The phone and tablet device parameters.
INSTANTIATE_TEST_SUITE_P(Devices, TevScreenRenderTest, ::testing::Values("iPhone5,2", "iPad3,4"));
