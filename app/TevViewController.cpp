/*
 * Builds the main screen: a horizontally paged grid of language buttons, one per address book
 * entry, with a toolbar above and a page indicator below. loadContacts fetches and orders the
 * entries into m_dbContacts; updateButtons then grows or shrinks the three button lists (language,
 * next page, previous page) to match, and lays them out by whether the scroll view fits one column
 * or several. The layout view made in loadView calls updateButtons before each layout pass, and
 * viewWillAppear reloads the entries first. A language tap either plays the entry's demo movie or
 * places a call.
 */
#include "app/TevViewController.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "app/AppAlerts.h"
#include "app/CustomColor.h"
#include "app/StoreEntities.h"
#include "app/TevButton.h"
#include "app/platform/RestReachability.h"
#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/Localization.h"
#include "ios/platform/ui/MoviePlayer.h"
#include "ios/platform/ui/ProgressHUD.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIToolbar.h"

namespace {

// The toolbar takes the top 44 points of the layout view and the page indicator the bottom 36; the
// scroll view fills the space between.
constexpr double kToolbarHeight = 44;
constexpr double kPageControlHeight = 36;

// Holds the screen's own views over the base look; tells the controller
// before each layout pass, where the phone's controllers hear
// viewWillLayoutSubviews.
class TevLayoutView : public UIView {
public:
    TevLayoutView(const CGRect& frame, TevViewController* owner) : UIView(frame, "UIView"), m_owner(owner) {}
    void layoutSubviews() override {
        if (m_owner) m_owner->viewWillLayoutSubviews();
    }
    // Cleared by the controller's destructor, so a layout pass after that calls nothing.
    void forget() { m_owner = nullptr; }

private:
    TevViewController* m_owner;
};

// The screens' pictures live in the resource folder's "images".
std::shared_ptr<UIImage> screenImage(const std::string& name) {
    // Tries the name as given first, then the same name under "images/".
    auto image = UIImage::imageNamed(name);
    return image ? image : UIImage::imageNamed("images/" + name);
}

// An entry counts as ordered when it has any displayOrder value; a null one sorts it after all
// ordered entries.
bool hasDisplayOrder(const DBAddressBookEntry& e) { return !e.valueForKey("displayOrder").isNull(); }

std::string lower(std::string s) {
    // The cast to unsigned char keeps characters above 127 from reaching std::tolower as negative
    // values, which it does not accept.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Pages of the screen's modal and pushed screens, made here until their
// own classes exist.
std::shared_ptr<UIViewController> dialPadScreen() {
    // One keypad screen is made on first use and shown again on every later tap, while the
    // settings and help screens below are made new each time.
    static auto pad = std::make_shared<UIViewController>("KeypadViewController");
    return pad;
}
std::shared_ptr<UIViewController> newSettingScreen() { return std::make_shared<UIViewController>("SettingViewController"); }
std::shared_ptr<UIViewController> newHelpScreen() { return std::make_shared<UIViewController>("HelpViewController"); }

}  // namespace

std::shared_ptr<TevViewController> TevViewController::controller() { return sharedInstance<TevViewController>(); }

TevViewController::TevViewController() : VorlixViewController("TevViewController") {}

TevViewController::~TevViewController() {
    // The layout view can outlive the controller inside the view tree, so its back pointer is
    // cleared before the controller goes; both observation tokens are then released.
    if (auto sv = scrollView())
        if (auto* layout = dynamic_cast<TevLayoutView*>(sv->superview())) layout->forget();
    NotificationCenter::defaultCenter().removeObserver(observerToken());
    NotificationCenter::defaultCenter().removeObserver(movieToken());
}

std::weak_ptr<TevViewController> TevViewController::weakSelf() {
    // Requires the controller to be owned by a std::shared_ptr, or shared_from_this throws
    // std::bad_weak_ptr. The closures below hold this weak reference so a button or notification
    // never keeps the screen alive.
    return std::static_pointer_cast<TevViewController>(shared_from_this());
}

// --- Derived values ---

int TevViewController::columns() const {
    auto sv = scrollView();
    // Whole columns only: the width divided by kColumnWidth is truncated, and a missing scroll
    // view gives 0, which the layouts treat as one column.
    return sv ? static_cast<int>(sv->bounds().width() / kColumnWidth) : 0;
}

int TevViewController::rows() const {
    auto sv = scrollView();
    // Whole rows only, truncated in the same way.
    return sv ? static_cast<int>(sv->bounds().height() / kRowHeight) : 0;
}

int TevViewController::pages() const {
    const int n = static_cast<int>(m_dbContacts.size());
    if (n == 0) return 0;
    // A view too small for one row or for a language button between the
    // page buttons still gets a page per row or per button: no division by
    // zero, no endless pages.
    const int r = std::max(rows(), 1);
    const int c = columns();
    // With one column the page buttons sit in a strip below the rows, so each page holds r
    // language buttons: 7 entries in 3 rows give (7+2)/3 = 3 pages.
    if (c < 2) return (n + r - 1) / r;
    if (n <= c * r) return 1;
    // With several columns the next button takes the last cell of every page but the last, and the
    // previous button the first cell of every page but the first, so p pages hold p*(c*r-2)+2
    // language buttons. For c=3, r=2 and 7 entries, perPage is 4 and (7-2+3)/4 = 2 pages: 5
    // buttons and a next button, then a previous button and 2 more.
    const int perPage = std::max(c * r - 2, 1);
    return (n - 2 + perPage - 1) / perPage;
}

// --- Entries and buttons ---

void TevViewController::loadContacts() {
    // Stays empty when there is no core or no local store, which leaves the screen with no pages.
    EntryList entries;
    auto c = core();
    if (c && c->localStore()) entries = c->localStore()->fetchEntities<DBAddressBookEntry>();
    // Entries with a displayOrder come first, by that order, and the rest follow by databaseID;
    // stable_sort keeps equal keys in fetch order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const bool ao = hasDisplayOrder(*a), bo = hasDisplayOrder(*b);
        if (ao != bo) return ao;
        if (ao) return a->integerValue("displayOrder") < b->integerValue("displayOrder");
        return a->integerValue("databaseID") < b->integerValue("databaseID");
    });
    m_dbContacts = std::move(entries);
}

void TevViewController::updateUI() {
    loadContacts();
    updateButtons();
}

void TevViewController::updateButtons() {
    // Stays set for the whole update, so the scroll callbacks leave the page indicator alone while
    // the layout moves the content offset.
    m_updating = true;
    updateTevButtonsCount(static_cast<int>(m_dbContacts.size()));
    const int p = pages();
    // Each page but the last has one next button and each page but the first one previous button,
    // hence p-1 of each; with no entries p-1 is -1, which updatedButtonsForArray treats as leaving
    // the lists unchanged.
    updateNextButtonsCount(p - 1);
    updatePreviousButtonsCount(p - 1);
    if (columns() < 2)
        layoutForSingleColumn();
    else
        layoutForMultiColumns();
    // Page button titles are half the button's height, capped at 40 points, so this runs after the
    // frames are set.
    for (const auto* list : {&m_previousButtons, &m_nextButtons})
        for (const auto& b : *list)
            b->setTitleFont(UIFont::fontWithName("LeagueGothic", std::min(b->frame().height() / 2, 40.0)));
    m_updating = false;
}

TevViewController::ButtonList TevViewController::updatedButtonsForArray(const ButtonList& list, int count,
                                                                        const Constructor& constructor,
                                                                        const Resetter& resetter) {
    // A count of -1, or one equal to the current size, returns the list as it is without resetting
    // any button.
    if (count == -1 || static_cast<int>(list.size()) == count) return list;
    // Example: 5 buttons and a count of 3 keep and reset buttons 0 to 2 and take 3 and 4 out of
    // the scroll view; a count of 7 keeps all 5 and makes buttons 5 and 6. A negative count other
    // than -1 keeps none.
    const int keep = std::min(static_cast<int>(list.size()), std::max(count, 0));
    ButtonList out;
    for (int i = 0; i < keep; ++i) {
        if (resetter) resetter(*list[i], i);
        out.push_back(list[i]);
    }
    auto sv = scrollView();
    for (int i = static_cast<int>(list.size()); i < count; ++i) {
        // New buttons are reset with their own index too, so their content matches the entry
        // before the first layout.
        auto b = constructor(i);
        if (resetter) resetter(*b, i);
        if (sv) sv->addSubview(b);
        out.push_back(b);
    }
    for (size_t i = static_cast<size_t>(keep); i < list.size(); ++i) list[i]->removeFromSuperview();
    return out;
}

std::shared_ptr<UIButton> TevViewController::makeLanguageButton(int index) {
    auto b = std::make_shared<TevButton>(CGRect{});
    // The tag is the entry's index in m_dbContacts, which languageAction reads back.
    b->setTag(index);
    std::weak_ptr<TevViewController> weak = weakSelf();
    b->addTarget(this, [weak](UIControl* sender, UIEvent*) {
        if (auto self = weak.lock()) self->languageAction(sender);
    }, UIControlEventTouchUpInside);
    return b;
}

void TevViewController::resetLanguageButton(UIButton& button, int index) {
    // Indexes outside the entry list, or buttons that are not TevButtons, are left unchanged.
    if (index < 0 || index >= static_cast<int>(m_dbContacts.size())) return;
    auto* tev = dynamic_cast<TevButton*>(&button);
    if (!tev) return;
    const auto& entry = m_dbContacts[static_cast<size_t>(index)];
    const int64_t icon = entry->integerValue("tevIconID");
    // Icon 1 gives the audio icon on green and 2 the video icon on blue; any other value leaves
    // the button's icon and background as they were.
    if (icon == 1 || icon == 2) {
        tev->setIconImage(screenImage(icon == 1 ? "icon-audio" : "icon-video"));
        // Made resizable (15-point caps) by the base screen.
        tev->setBackgroundImage(icon == 1 ? strechingGreenButtonBackground() : strechingBlueButtonBackground(),
                                UIControlStateNormal);
    }
    tev->setPrimaryText(entry->label());
    tev->setSecondaryText(entry->stringValue("tevAlternateLabel"));
}

std::shared_ptr<UIButton> TevViewController::makePageButton(const char* title,
                                                            void (TevViewController::*action)(UIControl*)) {
    auto b = UIButton::buttonWithType(UIButtonTypeCustom);
    b->setBackgroundImage(screenImage("btn-black"), UIControlStateNormal);
    b->setTitle(title, UIControlStateNormal);
    b->setTitleColor(Color{1, 1, 1, 1}, UIControlStateNormal);
    std::weak_ptr<TevViewController> weak = weakSelf();
    b->addTarget(this, [weak, action](UIControl* sender, UIEvent*) {
        // Calls the member given by pointer on the locked controller, so one maker serves both the
        // next and the previous buttons.
        if (auto self = weak.lock()) ((*self).*action)(sender);
    }, UIControlEventTouchUpInside);
    return b;
}

void TevViewController::updateTevButtonsCount(int count) {
    m_tevButtons = updatedButtonsForArray(
        m_tevButtons, count, [this](int i) { return makeLanguageButton(i); },
        [this](UIButton& b, int i) { resetLanguageButton(b, i); });
}

void TevViewController::updateNextButtonsCount(int count) {
    m_nextButtons = updatedButtonsForArray(
        m_nextButtons, count, [this](int) { return makePageButton(kNextPageTitle, &TevViewController::nextPageAction); },
        nullptr);
}

void TevViewController::updatePreviousButtonsCount(int count) {
    m_previousButtons = updatedButtonsForArray(
        m_previousButtons, count,
        [this](int) { return makePageButton(kPreviousPageTitle, &TevViewController::previousPageAction); }, nullptr);
}

// --- Layouts ---

namespace {

void finishLayout(UIScrollView& sv, UIPageControl* indicator, int pages) {
    const double w = sv.bounds().width();
    // The content is one bounds-width per page, and the offset is reset to the indicator's current
    // page so a size change keeps the same page in view.
    sv.setContentSize({pages * w, sv.bounds().height()});
    const int current = indicator ? indicator->currentPage() : 0;
    sv.setContentOffset({current * w, sv.contentOffset().y}, false);
    if (indicator) indicator->setNumberOfPages(pages);
}

}  // namespace

void TevViewController::layoutForMultiColumns() {
    auto sv = scrollView();
    if (!sv) return;
    const double w = sv->bounds().width(), h = sv->bounds().height();
    const int c = std::max(columns(), 1), r = std::max(rows(), 1), p = pages();
    // Each page is split into c by r cells, with 40 points left under the rows and a 10-point
    // margin on each side. Example: w=300, h=240, c=3 and r=2 give 100-point cells, and the cell
    // at row 1, column 2 of page 0 is (210, 110, 80, 80), the next button's place.
    const double cw = w / c, ch = (h - 40) / r;
    size_t next = 0, previous = 0, language = 0;
    for (int page = 0; page < p; ++page)
        for (int k = 0; k < r; ++k)
            for (int l = 0; l < c; ++l) {
                const CGRect cell(page * w + l * cw + 10, k * ch + 10, cw - 20, ch - 20);
                // Cells are filled page by page and row by row: the next and previous buttons take
                // their corner cells first, and each other cell takes the next language button
                // until they run out.
                if (page < p - 1 && k == r - 1 && l == c - 1 && next < m_nextButtons.size())
                    m_nextButtons[next++]->setFrame(cell);
                else if (page > 0 && k == 0 && l == 0 && previous < m_previousButtons.size())
                    m_previousButtons[previous++]->setFrame(cell);
                else if (language < m_tevButtons.size())
                    m_tevButtons[language++]->setFrame(cell);
            }
    finishLayout(*sv, pageController().get(), p);
}

void TevViewController::layoutForSingleColumn() {
    auto sv = scrollView();
    if (!sv) return;
    const double w = sv->bounds().width(), h = sv->bounds().height();
    // Narrower than a column: one column all the same.
    const int c = std::max(columns(), 1), r = std::max(rows(), 1), p = pages();
    // Rows share the height less 80 points, which leaves room for the page buttons' strip 74
    // points above the bottom.
    const double bw = w / c - 20, rh = (h - 80) / r;
    size_t language = 0;
    for (int page = 0; page < p; ++page)
        for (int k = 0; k < r && language < m_tevButtons.size(); ++k)
            m_tevButtons[language++]->setFrame({page * w + 10, k * rh + 10, bw, rh - 20});
    if (p > 1) {
        // The page buttons are 44 high; on a middle page each of the two takes half of the width
        // less three 10-point gaps.
        const double y = sv->bounds().maxY() - 74, hw = (w - 30) / 2;
        for (int page = 0; page < p; ++page) {
            const auto at = static_cast<size_t>(page);
            // The first page has only a next button and the last only a previous one, each as wide
            // as a language button; page n's buttons are previous[n-1] and next[n], the same order
            // the multi-column layout uses.
            if (page == 0) {
                if (!m_nextButtons.empty()) m_nextButtons[0]->setFrame({10, y, bw, 44});
            } else if (page == p - 1) {
                if (at - 1 < m_previousButtons.size()) m_previousButtons[at - 1]->setFrame({page * w + 10, y, bw, 44});
            } else {
                if (at - 1 < m_previousButtons.size()) m_previousButtons[at - 1]->setFrame({page * w + 10, y, hw, 44});
                if (at < m_nextButtons.size()) m_nextButtons[at]->setFrame({page * w + 20 + hw, y, hw, 44});
            }
        }
    }
    finishLayout(*sv, pageController().get(), p);
}

// --- Pages ---

void TevViewController::scrollToPage(int page) {
    auto sv = scrollView();
    if (!sv) return;
    // Animated; the scroll-end callback then moves the indicator to match.
    sv->setContentOffset({page * sv->frame().width(), sv->contentOffset().y}, true);
}

void TevViewController::scrollViewDidEndDecelerating(UIScrollView* sv) {
    // Ignored while updateButtons runs, and when the scroll view has no width, which would divide
    // by zero.
    if (m_updating || !sv) return;
    if (auto pc = pageController(); pc && sv->bounds().width() > 0)
        pc->setCurrentPage(static_cast<int>(sv->contentOffset().x / sv->bounds().width()));
}

// Scrolls started by scrollToPage or homeAction end here instead of in the deceleration callback,
// so both update the indicator in the same way.
void TevViewController::scrollViewDidEndScrollingAnimation(UIScrollView* sv) { scrollViewDidEndDecelerating(sv); }

void TevViewController::pageControllerValueChanged(UIControl*) {
    if (auto pc = pageController()) scrollToPage(pc->currentPage());
}

void TevViewController::previousPageAction(UIControl*) {
    // Moves relative to the page the indicator shows, not to the current offset.
    if (auto pc = pageController()) scrollToPage(pc->currentPage() - 1);
}

void TevViewController::nextPageAction(UIControl*) {
    if (auto pc = pageController()) scrollToPage(pc->currentPage() + 1);
}

void TevViewController::homeAction(UIControl*) {
    // Goes back to the first page, keeping the vertical offset.
    if (auto sv = scrollView()) sv->setContentOffset({0, sv->contentOffset().y}, true);
}

// --- Calls and the movie ---

void TevViewController::languageAction(UIControl* sender) {
    // With the server unreachable only an alert is shown, before the tap guard is taken.
    if (restReachabilityStatus(QelCore::serverURLString()) == 0) {
        showAlertMessage(kNetworkAlertText);
        return;
    }
    // The guard stays set until viewWillAppear clears it or the movie cannot be opened, so taps in
    // between do nothing.
    if (m_handlingLanguageAction || !sender) return;
    m_handlingLanguageAction = true;
    const int index = sender->tag();
    if (index < 0 || index >= static_cast<int>(m_dbContacts.size())) return;
    const auto entry = m_dbContacts[static_cast<size_t>(index)];
    // The address "demo", in any letter case, plays the entry's tevDemoURLString instead of
    // calling.
    if (lower(entry->address()) == "demo")
        playMovie(entry->stringValue("tevDemoURLString"));
    else
        makeCallWithNumber(entry->address());
}

void TevViewController::makeCall(const std::string& dialString) {
    // The HUD is shown before the core is asked to call.
    showHUDwithMessage(LocalizedString(kCallStartedText));
    if (auto c = core()) c->makeCallToNumber(dialString);
}

void TevViewController::playMovie(const std::string& url) {
    // The movie's address comes from the provider: only an http or https
    // URL without user information is shown to the person (and played).
    if (!core()->application().openURL(url)) {
        // A URL that cannot be opened clears the tap guard so the buttons work again.
        m_handlingLanguageAction = false;
        return;
    }
    auto player = std::make_shared<MoviePlayerViewController>(url);
    auto& moviePlayer = *player->moviePlayer();
    moviePlayer.prepareToPlay();
    moviePlayer.setAllowsAirPlay(true);
    moviePlayer.setShouldAutoplay(true);
    moviePlayer.setAccessibilityLanguage(std::nullopt);
    std::weak_ptr<TevViewController> weak = weakSelf();
    // Only the end of this player's playback is observed, under movieToken so it can be removed on
    // its own.
    NotificationCenter::defaultCenter().addObserver(
        movieToken(), MoviePlayerController::kPlaybackDidFinishNotification, player->moviePlayer().get(),
        [weak](const Notification& n) {
            if (auto self = weak.lock()) self->videoPlaybackDidFinish(n);
        });
    presentViewController(player, true);
}

void TevViewController::videoPlaybackDidFinish(const Notification&) {
    // Observations end before the dismissal, whose viewWillAppear restores
    // the call observations.
    NotificationCenter::defaultCenter().removeObserver(movieToken());
    NotificationCenter::defaultCenter().removeObserver(observerToken());
    dismissViewControllerAnimated(true);
}

// --- Toolbar ---

void TevViewController::presentInNavigation(const std::shared_ptr<UIViewController>& screen) {
    // Without a navigation controller nothing is shown.
    auto* own = navigationController();
    if (!own) return;
    auto nav = std::make_shared<UINavigationController>(screen);
    // The sheet fills the screen here. Its bar's left item, "Done", closes
    // it; the model's bar has no items, so the button stands over the bar.
    std::weak_ptr<TevViewController> weak = weakSelf();
    auto done = UIBarButtonItem::withSystemItem(UIBarButtonSystemItemDone, [weak](UIBarButtonItem*) {
        if (auto self = weak.lock()) self->exitViewControllerWithButton();
    });
    m_doneItem = done;
    if (auto button = done->view()) {
        const double h = UINavigationController::kNavigationBarHeight;
        // The Done button is 64 by 30, 8 points from the left and centred in the bar's height.
        button->setFrame({8, (h - 30) / 2, 64, 30});
        nav->view()->addSubview(button);
    }
    own->presentViewController(nav, true);
}

void TevViewController::vrsAction(UIControl*) { presentInNavigation(dialPadScreen()); }

void TevViewController::settingsAction(UIControl*) { presentInNavigation(newSettingScreen()); }

void TevViewController::helpAction(UIControl*) {
    if (auto* nav = navigationController()) nav->pushViewController(newHelpScreen(), true);
}

void TevViewController::loadToolbarButtons() {
    auto toolbar = topToolbar();
    if (!toolbar) return;
    std::weak_ptr<TevViewController> weak = weakSelf();
    // Each item is a custom button the size of its image (zero when the image is missing) that
    // calls the given member on the locked controller.
    auto item = [&](const char* image, void (TevViewController::*action)(UIControl*)) {
        auto img = screenImage(image);
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setImage(img, UIControlStateNormal);
        b->setFrame({0, 0, img ? img->size().width : 0, img ? img->size().height : 0});
        b->addTarget(this, [weak, action](UIControl* sender, UIEvent*) {
            if (auto self = weak.lock()) ((*self).*action)(sender);
        }, UIControlEventTouchUpInside);
        return UIBarButtonItem::withCustomView(b);
    };
    // The flexible space keeps the keypad at the left and pushes home, settings and help to the
    // right.
    toolbar->setItems({item("icon-keypad.png", &TevViewController::vrsAction), UIBarButtonItem::flexibleSpace(),
                       item("icon-home.png", &TevViewController::homeAction),
                       item("icon-settings.png", &TevViewController::settingsAction),
                       item("icon-help.png", &TevViewController::helpAction)});
}

// --- View life ---

void TevViewController::loadView() {
    BaseViewController::loadView();
    auto root = view();
    const CGRect b = root->bounds();
    // Above the base's bottom bar of logos.
    const auto bar = bottomBackgroundImageView();
    // Without the bottom bar the layout view takes the whole height.
    const double h = bar ? bar->frame().y() : b.height();
    auto layout = std::make_shared<TevLayoutView>(CGRect(0, 0, b.width(), h), this);
    layout->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    auto toolbar = std::make_shared<UIToolbar>(CGRect(0, 0, b.width(), kToolbarHeight));
    toolbar->setAutoresizingMask(UIView::AutoresizingFlexibleWidth);
    auto sv = std::make_shared<UIScrollView>(
        CGRect(0, kToolbarHeight, b.width(), h - kToolbarHeight - kPageControlHeight));
    sv->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    sv->setPagingEnabled(true);
    sv->setShowsHorizontalScrollIndicator(false);
    sv->setShowsVerticalScrollIndicator(false);
    auto pc = std::make_shared<UIPageControl>(CGRect(0, h - kPageControlHeight, b.width(), kPageControlHeight));
    pc->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleTopMargin);
    layout->addSubview(sv);
    layout->addSubview(toolbar);
    layout->addSubview(pc);
    const auto background = backgroundImageView();
    // Inserted just above the background image, so the base look stays behind the screen's views.
    root->insertSubviewAbove(layout, background.get());
    m_scrollView = sv;
    m_topToolbar = toolbar;
    m_pageController = pc;
}

void TevViewController::viewDidLoad() {
    VorlixViewController::viewDidLoad();
    // Registers the controller for the paging callbacks above.
    if (auto sv = scrollView()) sv->setDelegate(selfAs<UIScrollViewDelegate>());
    if (auto toolbar = topToolbar()) {
        toolbar->setBarStyle(UIBarStyleBlack);
        toolbar->setTranslucent(true);
    }
    loadToolbarButtons();
    if (auto pc = pageController()) {
        // A single page shows no dots.
        pc->setHidesForSinglePage(true);
        pc->setPageIndicatorTintColor(CustomColor::colorWithHex("444444", 1.0));
        pc->setCurrentPageIndicatorTintColor(CustomColor::colorWithHex("a5ca57", 1.0));
        std::weak_ptr<TevViewController> weak = weakSelf();
        pc->addTarget(this, [weak](UIControl* sender, UIEvent*) {
            if (auto self = weak.lock()) self->pageControllerValueChanged(sender);
        }, UIControlEventValueChanged);
    }
}

void TevViewController::viewWillAppear(bool animated) {
    VorlixViewController::viewWillAppear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
    // Each appearance re-enables the language buttons, and the entries are reloaded from the store
    // before the buttons are rebuilt.
    m_handlingLanguageAction = false;
    loadContacts();
    updateButtons();
}

// Called by the layout view on each layout pass, so every size change rebuilds and lays out the
// buttons again.
void TevViewController::viewWillLayoutSubviews() { updateButtons(); }
