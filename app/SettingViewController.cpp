/*
 * Drives the settings screen: a grouped table with a sign-out row in section 0 and, in section 1,
 * a version row and switches for mic default and vibration, all backed by the shared core.
 * loadView builds the table, viewDidLoad wires its data source and delegate and prepares the
 * release and debug version strings, and viewWillAppear refreshes the cached mic preference before
 * cells read it. A switch flip, or a tap on its row, writes the preference back through
 * micValueChanged or vibrationValueChanged. Signing out asks for confirmation, then logs out,
 * shows a progress overlay and hides it when the logged-out notification arrives.
 */
#include "app/SettingViewController.h"

#include "app/QelCore.h"
#include "base/platform/OsInfo.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/PropertyList.h"
#include "ios/platform/ui/Localization.h"
#include "ios/platform/ui/UIColor.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/ProgressHUD.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UISwitch.h"

namespace {

// Only the first "%@" is replaced: "Version %@" with "42" gives "Version 42"; a pattern without
// "%@" comes back unchanged.
std::string format(const std::string& pattern, const std::string& value) {
    std::string out = pattern;
    const auto at = out.find("%@");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

std::shared_ptr<UILabel> rowLabel(double width, double height) {
    auto label = std::make_shared<UILabel>(CGRect{10, 8, width, height});
    // The tag lets a cell's label be found again among its subviews.
    label->setTag(SettingViewController::kLabelTag);
    // Fully transparent, so the cell's own background shows through.
    label->setBackgroundColor(Color{0, 0, 0, 0});
    // The fall-back face is wider than the phone's own.
    label->setAdjustsFontSizeToFitWidth(true);
    return label;
}

}  // namespace

SettingViewController::SettingViewController() : BaseViewController("SettingViewController") {}

// Any logged-out observation left pending is removed with the controller.
SettingViewController::~SettingViewController() { NotificationCenter::defaultCenter().removeObserver(loggedOutToken()); }

std::shared_ptr<SettingViewController> SettingViewController::controller() {
    return sharedInstance<SettingViewController>();
}

void SettingViewController::initializeSharedInstance() {}

std::string SettingViewController::bundleVersion() {
    PlistValue info;
    // An unreadable Info.plist or a missing key gives an empty version, so the row shows the
    // pattern with nothing substituted.
    if (!PropertyList::readFile(OsInfo::resourceFolder() + "/Info.plist", info)) return {};
    const PlistValue* version = info.find("CFBundleVersion");
    return version ? version->stringValue() : std::string{};
}

void SettingViewController::loadView() {
    auto root = std::make_shared<UIView>(
        CGRect{0, 0, Application::shared().screenWidth(), Application::shared().screenHeight()});
    setView(root);
    m_table = std::make_shared<UITableView>(root->bounds(), UITableViewStyleGrouped);
    m_table->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    // The tablet's rows hold the taller labels and the switch 20 points down.
    m_table->setRowHeight(!isTablet() ? UITableView::kRowHeight : 66);
    root->addSubview(m_table);
    m_tableview = m_table;
}

void SettingViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    auto root = view();
    // The overlay sits over the whole screen but stays hidden until a sign-out is confirmed.
    m_progressHUD = ProgressHUD::hudForView(*root);
    root->addSubview(m_progressHUD);
    setTitle(LocalizedString("Settings"));

    m_table->setDataSource(selfAs<UITableViewDataSource>());
    m_table->setTableDelegate(selfAs<UITableViewDelegate>());
    // The pattern goes on both the table and its background view so the grouped style's own
    // backdrop does not show.
    const UIColor pattern = UIColor::colorWithPatternImage(UIImage::imageNamed(kTableBackground));
    setBackgroundColor(*m_table, pattern);
    auto background = std::make_shared<UIView>(m_table->bounds());
    setBackgroundColor(*background, pattern);
    m_table->setBackgroundView(background);

    m_versionString = format(kVersionFormat, bundleVersion());
    m_debugVersionString = format(kDebugVersionFormat, core()->vorlixVersion());
    // The version row starts with the release text; tapping it switches between the two.
    m_visibleVersionString = m_versionString;
}

void SettingViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
    // Read here, before the table asks for cells, so the mic switch shows the current setting.
    m_micMutedPreference = core()->micDefaultMutedOnCall();
}

int SettingViewController::numberOfSectionsInTableView(UITableView*) { return 2; }

int SettingViewController::tableViewNumberOfRowsInSection(UITableView*, int section) {
    // These counts must match makeCell: one sign-out row, then the version, mic and vibration
    // rows.
    return section == 0 ? 1 : section == 1 ? 3 : 0;
}

std::optional<std::string> SettingViewController::tableViewTitleForHeaderInSection(UITableView*, int section) {
    // With no preferred number the header shows the pattern with an empty number.
    if (section == 0) return format(kNumberHeaderFormat, core()->preferredNumber().value_or(""));
    if (section == 1) return LocalizedString("General");
    return std::nullopt;
}

std::shared_ptr<UITableViewCell> SettingViewController::tableViewCellForRowAtIndexPath(UITableView* table,
                                                                                       const NSIndexPath& path) {
    if (auto cell = table->dequeueReusableCellWithIdentifier(kCellIdentifier)) return cell;
    auto cell = makeCell(path);
    cell->setSelectionStyle(UITableViewCellSelectionStyleNone);
    return cell;
}

std::shared_ptr<UITableViewCell> SettingViewController::makeCell(const NSIndexPath& path) {
    const bool phone = !isTablet();
    // The tablet's 45-point labels go with its 66-point rows set in loadView.
    const double labelHeight = phone ? 27 : 45;
    if (path.section == 0) {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue2, kCellIdentifier);
        cell->setAccessoryType(UITableViewCellAccessoryDetailDisclosureButton);
        auto label = rowLabel(phone ? 200 : 350, labelHeight);
        label->setText("Sign Out");
        cell->contentView()->addSubview(label);
        return cell;
    }
    if (path.row == 0) {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kCellIdentifier);
        cell->textLabel()->setText(m_visibleVersionString);
        return cell;
    }
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kCellIdentifier);
    auto toggle = std::make_shared<UISwitch>(phone ? CGRect{230, 8, 0, 0} : CGRect{453, 20, 0, 0});
    toggle->setTag(kSwitchTag);
    cell->contentView()->addSubview(toggle);
    auto label = rowLabel(150, labelHeight);
    cell->contentView()->addSubview(label);
    if (path.row == 1) {
        toggle->addTarget(this, [this](UIControl* sender, UIEvent*) { micValueChanged(sender); },
                          UIControlEventValueChanged);
        label->setText(LocalizedString("Mic default set to:"));
        // The switch reads "on" for an unmuted mic, so off means muted.
        toggle->setOn(!m_micMutedPreference);
        // Kept so micValueChanged can read the switch's state later through micSwitch().
        m_micSwitch = toggle;
    } else {
        toggle->addTarget(this, [this](UIControl* sender, UIEvent*) { vibrationValueChanged(sender); },
                          UIControlEventValueChanged);
        label->setText(LocalizedString("Vibration:"));
        toggle->setOn(core()->vibrationPreference());
        m_vibSwitch = toggle;
    }
    return cell;
}

void SettingViewController::micValueChanged(UIControl*) {
    auto toggle = micSwitch();
    if (!toggle) return;
    // Inverted back: switch on stores muted as false.
    m_micMutedPreference = !toggle->isOn();
    core()->setMicDefaultMutedOnCall(m_micMutedPreference);
}

void SettingViewController::vibrationValueChanged(UIControl*) {
    if (auto toggle = vibSwitch()) core()->setVibrationPreference(toggle->isOn());
}

void SettingViewController::tableViewDidSelectRowAtIndexPath(UITableView* table, const NSIndexPath& path) {
    if (path.section == 0) {
        logoutAlertView();
        return;
    }
    if (path.section != 1) return;
    if (path.row == 0) {
        // Each tap flips between the two strings, and reloading the row makes it show the new one.
        m_visibleVersionString = m_visibleVersionString == m_versionString ? m_debugVersionString : m_versionString;
        table->reloadRowsAtIndexPaths({path}, UITableViewRowAnimationAutomatic);
        return;
    }
    if (path.row != 1 && path.row != 2) return;
    auto cell = table->cellForRowAtIndexPath(path);
    // The switch is found by its tag inside the tapped cell's content view.
    auto* toggle = cell ? dynamic_cast<UISwitch*>(cell->contentView()->viewWithTag(kSwitchTag)) : nullptr;
    if (!toggle) return;
    // The handler is called directly after the switch is flipped in code, so a tap on the row
    // stores the preference just as a tap on the switch would.
    toggle->setOn(!toggle->isOn(), true);
    if (path.row == 1)
        micValueChanged(toggle);
    else
        vibrationValueChanged(toggle);
}

void SettingViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(UITableView*, const NSIndexPath&) {
    logoutAlertView();
}

void SettingViewController::logoutAlertView() {
    auto alert = std::make_shared<UIAlertView>(LocalizedString("Sign out"), LocalizedString(kSignOutQuestion),
                                               selfAs<UIAlertViewDelegate>(),
                                               LocalizedString("Cancel"),
                                               std::vector<std::string>{LocalizedString("Sign out")});
    alert->setTag(kLogoutAlertTag);
    alert->show();
}

void SettingViewController::alertViewWillDismissWithButtonIndex(UIAlertView*, int buttonIndex) {
    // Index 1 is the "Sign out" button; 0, the cancel button, does nothing.
    if (buttonIndex != 1) return;
    logout();
    if (m_progressHUD) {
        m_progressHUD->setLabelText(LocalizedString(kPleaseWait));
        m_progressHUD->show(true);
    }
    // An observation of its own: leaving the screen (which the sign-out
    // itself brings about) ends the screen's others before this one ran.
    auto& center = NotificationCenter::defaultCenter();
    // Removed first so confirming twice never registers two observations.
    center.removeObserver(loggedOutToken(), QelCore::kLoggedOutNotification);
    std::weak_ptr<UIViewController> weak = weak_from_this();
    center.addObserver(loggedOutToken(), QelCore::kLoggedOutNotification, nullptr, [weak](const Notification& n) {
        // The weak capture keeps the observation from holding the controller alive.
        if (auto self = std::static_pointer_cast<SettingViewController>(weak.lock())) self->loggedOut(n);
    });
}

void SettingViewController::loggedOut(const Notification&) {
    // One delivery is enough; the observation ends here.
    NotificationCenter::defaultCenter().removeObserver(loggedOutToken());
    std::weak_ptr<UIViewController> weak = weak_from_this();
    auto hide = [weak] {
        auto self = std::static_pointer_cast<SettingViewController>(weak.lock());
        if (self && self->m_progressHUD) self->m_progressHUD->hide(true);
    };
    // The overlay is the main thread's; a post from elsewhere waits for it.
    if (MainLoop::main().isMainThread())
        hide();
    else
        MainLoop::main().async(hide);
}
