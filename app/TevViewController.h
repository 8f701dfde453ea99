#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/VorlixViewController.h"
#include "ios/platform/ui/UIScrollView.h"

class DBAddressBookEntry;
class UIBarButtonItem;
class UIButton;
class UIControl;
class UIPageControl;
class UIToolbar;
struct Notification;

// The main screen after sign-in: pages of large language buttons, one per
// address-book entry of the account, in a horizontally paged scroll view
// with a page indicator, under a toolbar (dial pad, home, settings, help).
// A tap on a language button calls the entry's address, or plays the
// entry's demonstration movie for an address "demo". Every outgoing call
// of the application starts here (makeCall), so the call overlay always
// sits over this screen.
//
// The buttons are kept across layouts: updateButtons runs on every layout
// pass and only moves them; the lists grow or shrink only when their
// length changes. Main thread only.
// The scroll view's delegate through the base's table-view delegate.
class TevViewController : public VorlixViewController {
public:
    using ButtonList = std::vector<std::shared_ptr<UIButton>>;
    using EntryList = std::vector<std::shared_ptr<DBAddressBookEntry>>;
    using Constructor = std::function<std::shared_ptr<UIButton>(int index)>;
    using Resetter = std::function<void(UIButton& button, int index)>;

    // Points per column and per row of buttons.
    static constexpr double kColumnWidth = 320;
    static constexpr double kRowHeight = 100;
    static constexpr const char* kNetworkAlertText = "Your network is unable to establish a connection to the server.";
    static constexpr const char* kCallStartedText = "Call Started. Please wait.";
    static constexpr const char* kNextPageTitle = "VIEW MORE LANGUAGES";
    static constexpr const char* kPreviousPageTitle = "PREVIOUS PAGE";

    // The process-wide screen.
    static std::shared_ptr<TevViewController> controller();

    TevViewController();
    ~TevViewController() override;

    // Outlets.
    std::shared_ptr<UIScrollView> scrollView() const { return m_scrollView.lock(); }
    std::shared_ptr<UIToolbar> topToolbar() const { return m_topToolbar.lock(); }
    std::shared_ptr<UIPageControl> pageController() const { return m_pageController.lock(); }

    const EntryList& dbContacts() const { return m_dbContacts; }
    const ButtonList& tevButtons() const { return m_tevButtons; }
    const ButtonList& nextButtons() const { return m_nextButtons; }
    const ButtonList& previousButtons() const { return m_previousButtons; }
    bool updating() const { return m_updating; }
    bool handlingLanguageAction() const { return m_handlingLanguageAction; }

    // From the scroll view's bounds (W / 320 and H / 100, truncated) and
    // the number of entries.
    int columns() const;
    int rows() const;
    int pages() const;

    // Every address-book entry of the store, those with a display order
    // first (ascending), then the others by database id.
    void loadContacts();
    // Brings the three button lists to the entries and pages and lays them
    // out.
    void updateButtons();
    // loadContacts, then updateButtons.
    void updateUI();
    // Shows the call overlay and asks the controller to call.
    void makeCall(const std::string& dialString);

    // list with count buttons: the first ones kept (and reset), new ones
    // made by constructor and added to the scroll view, the rest removed.
    // A list that has count buttons already, or a count of -1, comes back
    // unchanged and nothing is reset.
    ButtonList updatedButtonsForArray(const ButtonList& list, int count, const Constructor& constructor,
                                      const Resetter& resetter);
    void updateTevButtonsCount(int count);
    void updateNextButtonsCount(int count);
    void updatePreviousButtonsCount(int count);
    void layoutForMultiColumns();
    void layoutForSingleColumn();
    // Animated, to page × the scroll view's width.
    void scrollToPage(int page);

    // Actions.
    void vrsAction(UIControl* sender);
    void homeAction(UIControl* sender);
    void settingsAction(UIControl* sender);
    void helpAction(UIControl* sender);
    void previousPageAction(UIControl* sender);
    void nextPageAction(UIControl* sender);
    void pageControllerValueChanged(UIControl* sender);
    void languageAction(UIControl* sender);
    // Presents the movie player for url and waits for its end.
    void playMovie(const std::string& url);
    void videoPlaybackDidFinish(const Notification& notification);

    // Scroll view.
    void scrollViewDidEndDecelerating(UIScrollView* scrollView) override;
    void scrollViewDidEndScrollingAnimation(UIScrollView* scrollView) override;

    // View life.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Before the view lays out its subviews: the pages are laid out again.
    virtual void viewWillLayoutSubviews();

private:
    void loadToolbarButtons();
    std::shared_ptr<UIButton> makeLanguageButton(int index);
    void resetLanguageButton(UIButton& button, int index);
    std::shared_ptr<UIButton> makePageButton(const char* title, void (TevViewController::*action)(UIControl*));
    std::weak_ptr<TevViewController> weakSelf();
    void presentInNavigation(const std::shared_ptr<UIViewController>& screen);
    // The movie's observation outlives the screen's own, which end when
    // the player covers it.
    const void* movieToken() const { return &m_dbContacts; }

    std::weak_ptr<UIScrollView> m_scrollView;
    std::weak_ptr<UIToolbar> m_topToolbar;
    std::weak_ptr<UIPageControl> m_pageController;
    EntryList m_dbContacts;
    ButtonList m_tevButtons;
    ButtonList m_nextButtons;
    ButtonList m_previousButtons;
    bool m_updating = false;
    bool m_handlingLanguageAction = false;
    std::shared_ptr<UIBarButtonItem> m_doneItem;
};
