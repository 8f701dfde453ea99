#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/BaseViewController.h"
#include "ios/platform/ui/UIAlertView.h"
#include "ios/platform/ui/UITableView.h"

class ProgressHUD;
class UIControl;
class UISwitch;
struct Notification;

// The settings: the account's number over the sign-out row, then the
// version row (the application's, or the engine's after a tap), whether
// the microphone is on when a call starts, and whether incoming calls
// vibrate. The main screen shows it modally in a navigation controller of
// its own. Main thread only: the sign-out's end, posted by the controller,
// is taken back to the main loop before the overlay hides.
class SettingViewController : public BaseViewController,
                              public UITableViewDataSource,
                              public UIAlertViewDelegate {
public:
    static constexpr const char* kCellIdentifier = "Cell";
    // The tags of a row's switch and label in its content view.
    static constexpr int kSwitchTag = 1;
    static constexpr int kLabelTag = 2;
    static constexpr int kLogoutAlertTag = 1;
    static constexpr const char* kVersionFormat = "Version: %@";
    static constexpr const char* kDebugVersionFormat = "SDK Version: %@";
    static constexpr const char* kNumberHeaderFormat = "Number: %@";
    static constexpr const char* kSignOutQuestion = "Are you sure you\u2019d like to sign out?";
    static constexpr const char* kPleaseWait = "Please wait...";
    static constexpr const char* kTableBackground = "images/ipad-bkd-white.png";

    SettingViewController();
    ~SettingViewController() override;

    // The shared screen, made on first use.
    static std::shared_ptr<SettingViewController> controller();
    void initializeSharedInstance() override;

    // The application's version: the bundle's "CFBundleVersion" from the
    // resource folder's "Info.plist" ("" without one).
    static std::string bundleVersion();

    // Outlets and state.
    std::shared_ptr<UISwitch> micSwitch() const { return m_micSwitch.lock(); }
    std::shared_ptr<UISwitch> vibSwitch() const { return m_vibSwitch.lock(); }
    std::shared_ptr<UITableView> tableview() const { return m_tableview.lock(); }
    const std::shared_ptr<ProgressHUD>& progressHUD() const { return m_progressHUD; }
    const std::string& versionString() const { return m_versionString; }
    const std::string& debugVersionString() const { return m_debugVersionString; }
    const std::string& visibleVersionString() const { return m_visibleVersionString; }
    bool micMutedPreference() const { return m_micMutedPreference; }

    // Table data source and delegate.
    int numberOfSectionsInTableView(UITableView* table) override;
    int tableViewNumberOfRowsInSection(UITableView* table, int section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView* table,
                                                                    const NSIndexPath& path) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView* table, int section) override;
    void tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& path) override;
    void tableViewAccessoryButtonTappedForRowWithIndexPath(UITableView* table, const NSIndexPath& path) override;

    // The switches' value-changed actions.
    void micValueChanged(UIControl* sender);
    void vibrationValueChanged(UIControl* sender);

    // Asks whether to sign out.
    void logoutAlertView();
    // "Sign out" (button 1) signs out behind "Please wait..."; any other
    // button leaves everything as it was.
    void alertViewWillDismissWithButtonIndex(UIAlertView* alert, int buttonIndex) override;
    // The sign-out finished: the overlay goes.
    void loggedOut(const Notification& notification);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    const void* loggedOutToken() const { return &m_progressHUD; }
    std::shared_ptr<UITableViewCell> makeCell(const NSIndexPath& path);

    std::weak_ptr<UISwitch> m_micSwitch;
    std::weak_ptr<UISwitch> m_vibSwitch;
    std::weak_ptr<UITableView> m_tableview;
    std::shared_ptr<UITableView> m_table;
    std::shared_ptr<ProgressHUD> m_progressHUD;
    std::string m_versionString;
    std::string m_debugVersionString;
    std::string m_visibleVersionString;
    bool m_micMutedPreference = false;
};
