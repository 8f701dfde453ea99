// The sign-in screen: what it sends, what it fills in, the branding link,
// the form above the keyboard, the controller's answers and the chooser of
// a video phone, and how it looks on a phone and tablet.
#include "app/LoginViewController.h"
#include "app/LocalStore.h"
#include "app/StoreEntities.h"
#include "app/TevViewController.h"
#include "app/tests/support/ScreenFixture.h"
#include "ios/platform/ui/ProgressHUD.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIGestureRecognizer.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UISwitch.h"
#include "ios/platform/ui/UITextField.h"

class LoginScreenTest : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        // Each test starts with no branding link stored, so a value left by another test cannot
        // make the logo tappable.
        defaults().remove(QelCore::kLinkURLKey);
    }
    void TearDown() override {
        // The controller is dropped before the key is cleared and before the base teardown runs.
        screen.reset();
        defaults().remove(QelCore::kLinkURLKey);
        ScreenFixture::TearDown();
    }

    void open() {
        // Builds the screen set, then a fresh LoginViewController, and shows it. Tests that reopen
        // reset screen, and sometimes nav, first.
        makeScreens();
        screen = std::make_shared<LoginViewController>();
        show(screen);
    }
    static CGPoint centreOf(const std::shared_ptr<UIView>& v) {
        // Converting to nullptr maps the bounds into window coordinates, where finger taps land.
        return v->convertRectToView(v->bounds(), nullptr).center();
    }
    void typeInto(const std::shared_ptr<UITextField>& field, const std::string& text) {
        // The ASSERT below stops only this helper if the field does not take focus; the calling
        // test goes on.
        finger->tap(centreOf(field));
        ASSERT_TRUE(field->isFirstResponder());
        UIKeyboard::shared().type(text);
    }

    // The controller under test; tests that switch device or stored data reset it before open()
    // makes a new one.
    std::shared_ptr<LoginViewController> screen;
};

TEST_F(LoginScreenTest, TheUserNameGoesWithoutItsBlanks) {
    open();
    // "555 123  4567 " loses every blank and reaches the core as "5551234567", while the password
    // keeps its space.
    typeInto(screen->usernameTextField(), "555 123  4567 ");
    typeInto(screen->passwordTextField(), "pass word");
    // Tapping login ends editing in both fields, sends a verify request and shows the HUD with its
    // message.
    finger->tap(centreOf(screen->loginButton()));
    EXPECT_FALSE(screen->usernameTextField()->isFirstResponder());
    EXPECT_FALSE(screen->passwordTextField()->isFirstResponder());
    EXPECT_EQ(core->username(), std::optional<std::string>("5551234567"));
    EXPECT_EQ(core->password(), std::optional<std::string>("pass word"));
    EXPECT_NE(lastSent("verify"), nullptr);
    EXPECT_TRUE(screen->progressHUD()->isShowing());
    EXPECT_EQ(screen->progressHUD()->labelText(), "Verifying Account Information");
}

TEST_F(LoginScreenTest, EmptyFieldsAreSentAsTheyAre) {
    open();
    finger->tap(centreOf(screen->loginButton()));
    // Nothing blocks empty fields: the core reaches state 2 and the HUD shows, just as for a
    // filled form.
    EXPECT_EQ(core->state(), 2);
    EXPECT_TRUE(screen->progressHUD()->isShowing());
}

TEST_F(LoginScreenTest, FieldsShowTheRememberedCredentialsOrNothing) {
    struct Case {
        std::string user, password;
        bool remember;
    } cases[] = {{"5551234567", "secret", true}, {"", "", false}};
    // The first case has credentials signed in with remember on; the second has nothing stored and
    // remember off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.empty() ? "none remembered" : "remembered");
        // The user name key is cleared first, so the second case starts with no stored user.
        defaults().remove(QelCore::kUserNameKey);
        if (!c.user.empty()) signedInAs(c.user, c.password);
        defaults().setBool(QelCore::kRememberCredentialsKey, c.remember);
        // Screen and nav are reset, so open() builds both anew and loads what the defaults hold
        // now.
        screen.reset();
        nav.reset();
        open();
        EXPECT_EQ(screen->usernameTextField()->text(), c.user);
        EXPECT_EQ(screen->passwordTextField()->text(), c.password);
        EXPECT_EQ(screen->remembermeSwitch()->isOn(), c.remember);

        // What was typed and left is replaced when the screen shows again.
        screen->usernameTextField()->setText("typed");
        screen->passwordTextField()->setText("typed");
        // Pushing and popping another controller makes the screen appear again, which refills both
        // fields from the stored values.
        nav->pushViewController(std::make_shared<UIViewController>(), false);
        nav->popViewControllerAnimated(false);
        settle();
        EXPECT_EQ(screen->usernameTextField()->text(), c.user);
        EXPECT_EQ(screen->passwordTextField()->text(), c.password);
    }
}

TEST_F(LoginScreenTest, TheSwitchSetsRememberCredentials) {
    open();
    ASSERT_FALSE(core->rememberCredentials());
    // Each tap flips the switch and writes its state to the core at once.
    finger->tap(centreOf(screen->remembermeSwitch()));
    EXPECT_TRUE(core->rememberCredentials());
    finger->tap(centreOf(screen->remembermeSwitch()));
    EXPECT_FALSE(core->rememberCredentials());
}

TEST_F(LoginScreenTest, ReturnInTheUserNameMovesToThePassword) {
    open();
    typeInto(screen->usernameTextField(), "555");
    // Return in the user name field moves focus to the password field.
    UIKeyboard::shared().pressReturn();
    EXPECT_TRUE(screen->passwordTextField()->isFirstResponder());
    // A tap on the form off the controls puts the keyboard away.
    finger->tap({5, 5});
    EXPECT_FALSE(UIKeyboard::shared().isVisible());
}

TEST_F(LoginScreenTest, TheBrandingLinkTapsOnlyWithAnAddress) {
    struct Case {
        const char* link;
        bool tappable;
        std::vector<std::string> listed;
    } cases[] = {
        {"http://", false, {}},
        {"null", false, {}},
        {"http://null", false, {}},
        {"", false, {}},
        {"http://127.0.0.1/brand", true, {"http://127.0.0.1/brand"}},
        {"https://127.0.0.1/brand", true, {"https://127.0.0.1/brand"}},
        // A link the person should never be offered.
        {"https://user:pw@127.0.0.1/", true, {}},
    };
    // One screen serves every case, and loadBranding rereads the link after each change.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        defaults().setString(QelCore::kLinkURLKey, c.link);
        screen->loadBranding();
        auto middle = screen->middleBottomLogo();
        EXPECT_EQ(gestureRecognizers(*middle).size(), c.tappable ? 1u : 0u);
        const size_t before = app.openedURLs().size();
        finger->tap(centreOf(middle));
        auto opened = app.openedURLs();
        // Only URLs opened after `before` are compared, so earlier cases do not count; the cast
        // gives the iterator offset a signed type. The link carrying a user and password gets a
        // recognizer, but its tap opens nothing.
        EXPECT_EQ(std::vector<std::string>(opened.begin() + static_cast<long>(before), opened.end()), c.listed);
    }
    // The branding change notification loads again.
    defaults().setString(QelCore::kLinkURLKey, "null");
    // The branding notification reloads the link, and "null" removes the recognizer an earlier
    // case added.
    NotificationCenter::defaultCenter().post("QelCore-BrandingInfoChangeNotification");
    EXPECT_TRUE(gestureRecognizers(*screen->middleBottomLogo()).empty());
}

TEST_F(LoginScreenTest, TheBrandingPlaceholdersByDevice) {
    for (const char* model : {kPhone, kTablet}) {
        SCOPED_TRACE(model);
        setDevice(model);
        screen.reset();
        open();
        // The placeholder's name ends in "ipad" on the tablet and "iphone" otherwise.
        const std::string word = std::string(model) == kTablet ? "ipad" : "iphone";
        auto logo = screen->mainLogoImageView()->image();
        auto placeholder = UIImage::imageNamed("images/main_main_logo_" + word);
        ASSERT_TRUE(logo && placeholder);
        // The logo is matched to the placeholder by width and centre pixel rather than by pointer.
        EXPECT_EQ(logo->pixelWidth(), placeholder->pixelWidth());
        EXPECT_EQ(logo->pixelRGBA(logo->pixelWidth() / 2, logo->pixelHeight() / 2),
                  placeholder->pixelRGBA(placeholder->pixelWidth() / 2, placeholder->pixelHeight() / 2));
        EXPECT_NE(screen->rightBottomLogo()->image(), nullptr);
        EXPECT_NE(screen->leftBottomLogo()->image(), nullptr);
        EXPECT_NE(screen->middleBottomLogo()->image(), nullptr);
    }
}

TEST_F(LoginScreenTest, TheFormStaysAboveTheKeyboard) {
    struct Case {
        const char* model;
        bool moves;
    } cases[] = {{kTablet, false}, {kPhone, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        setDevice(c.model);
        screen.reset();
        open();
        auto form = screen->mobileView();
        const CGPoint centre = screen->view()->bounds().center();
        const double space = screen->spaceInMobileView();
        typeInto(screen->passwordTextField(), "x");
        settle();
        const double keyboardTop = UIKeyboard::shared().frame().y();
        // Overlap is how far the keyboard reaches past the room below the form: view bottom minus
        // keyboard top minus spaceInMobileView, never below zero. For example, a bottom of 568, a
        // keyboard top of 352 and a space of 100 give 116, so the form's centre must sit 116
        // points above the view's centre. In the tablet case the overlap is zero and the form
        // stays put.
        const double overlap = std::max(0.0, screen->view()->bounds().maxY() - keyboardTop - space);
        EXPECT_EQ(overlap > 0, c.moves);
        EXPECT_DOUBLE_EQ(form->center().y, centre.y - overlap);
        EXPECT_DOUBLE_EQ(form->center().x, centre.x);
        // The lowest control ends above the keyboard.
        EXPECT_LE(screen->loginButton()->convertRectToView(screen->loginButton()->bounds(), nullptr).maxY(),
                  keyboardTop + 0.001);
        // And the form goes back when the keyboard goes.
        screen->passwordTextField()->resignFirstResponder();
        settle();
        // Once the keyboard is gone, the form returns to the view's centre.
        EXPECT_DOUBLE_EQ(form->center().y, centre.y);
    }
}

TEST_F(LoginScreenTest, AnswersOfTheController) {
    open();
    finger->tap(centreOf(screen->loginButton()));
    ASSERT_TRUE(screen->progressHUD()->isShowing());
    // A login error with a "context" text hides the HUD and shows that text as an alert.
    NotificationCenter::defaultCenter().post(QelCore::kLoginErrorNotification, core.get(), {{"context", std::string("Invalid login.")}});
    settle();
    EXPECT_FALSE(screen->progressHUD()->isShowing());
    EXPECT_EQ(lastAlertText(), "Invalid login.");

    finger->tap(centreOf(screen->loginButton()));
    // Success pushes the shared TevViewController over the login screen.
    NotificationCenter::defaultCenter().post(QelCore::kLoginSuccessNotification, core.get());
    settle();
    EXPECT_FALSE(screen->progressHUD()->isShowing());
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController(), TevViewController::controller());

    // Off screen it hears nothing.
    const auto alerts = Application::shared().presentedAlerts().size();
    // Once covered, the screen posts no alert for a late error.
    NotificationCenter::defaultCenter().post(QelCore::kLoginErrorNotification, core.get(), {{"context", std::string("late")}});
    EXPECT_EQ(Application::shared().presentedAlerts().size(), alerts);
    // Popping back leaves the login screen alone on the stack again.
    nav->popToRootViewControllerAnimated(false);
    settle();
}

TEST_F(LoginScreenTest, SeveralVideoPhonesOfferAChooser) {
    open();
    auto phone = [&](int64_t id, const std::string& number) {
        // Inserts PXS phones into the core's store without saving them.
        auto p = core->localStore()->insertEntityForClass<DBVideoPhone>();
        p->setValueForKey("databaseID", AppValue(id));
        p->setValueForKey("phoneNumber", AppValue(number));
        p->setValueForKey("videoPhoneType", AppValue(std::string("PXS")));
        return p;
    };
    std::vector<std::shared_ptr<DBVideoPhone>> phones{phone(1, "5551112222"), phone(2, "5553334444")};

    finger->tap(centreOf(screen->loginButton()));
    // The chooser notification carries the phones under "valid_phone_objects". It hides the HUD
    // and shows a sheet.
    NotificationCenter::defaultCenter().post(QelCore::kChooseVideoPhoneNotification, core.get(), {{"valid_phone_objects", phones}});
    EXPECT_FALSE(screen->progressHUD()->isShowing());
    auto sheet = screen->videoPhoneSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    // The sheet has one button per phone, in order, plus Cancel, so button 1 shows the second
    // phone's number.
    ASSERT_EQ(sheet->numberOfButtons(), 3);
    EXPECT_NE(sheet->buttonTitleAtIndex(1).find("333"), std::string::npos);
    EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->cancelButtonIndex()), "Cancel");

    handler->take();
    // Choosing button 1 sets the preferred number. The handler then records a number message and a
    // login, and the HUD shows again.
    finger->tap(centreOf(sheet->buttonView(1)));
    settle();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(core->preferredNumber(), std::optional<std::string>("5553334444"));
    EXPECT_TRUE(handler->has("number 5553334444"));
    EXPECT_TRUE(handler->has("login"));
    EXPECT_TRUE(screen->progressHUD()->isShowing());

    // Cancel signs out.
    NotificationCenter::defaultCenter().post(QelCore::kChooseVideoPhoneNotification, core.get(), {{"valid_phone_objects", phones}});
    sheet = screen->videoPhoneSheet();
    ASSERT_NE(sheet, nullptr);
    handler->take();
    finger->tap(centreOf(sheet->buttonView(sheet->cancelButtonIndex())));
    // Joining the logout threads lets the handler and the state 0 check see the result of the
    // sign-out.
    QelCore::joinLogoutThreads();
    settle();
    EXPECT_TRUE(handler->has("logout"));
    EXPECT_EQ(core->state(), 0);

    // With the main screen over it (a launch that signed in by itself) the
    // chooser still comes, over the window.
    nav->pushViewController(std::make_shared<UIViewController>(), false);
    settle();
    NotificationCenter::defaultCenter().post(QelCore::kChooseVideoPhoneNotification, core.get(),
                                             {{"valid_phone_objects", phones}});
    sheet = screen->videoPhoneSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    handler->take();
    // Button 0 picks the first phone.
    finger->tap(centreOf(sheet->buttonView(0)));
    EXPECT_EQ(core->preferredNumber(), std::optional<std::string>("5551112222"));
}

// --- How it looks ---

class LoginScreenRenderTest : public LoginScreenTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoginScreenRenderTest, PhoneAndTablet) {
    setDevice(GetParam());
    // Signing in first means the fields hold text when the screen is rendered.
    signedInAs("5551234567", "secret");
    open();
    settle();
    auto image = render(std::string("login-") + (std::string(GetParam()) == kTablet ? "tablet" : "phone"));
    ASSERT_NE(image, nullptr);

    // The sign-in button in its green, the fields white, the main logo's
    // placeholder where it stands.
    auto green = UIImage::imageNamed("images/btn-green");
    ASSERT_NE(green, nullptr);
    const CGRect b = screen->loginButton()->convertRectToView(screen->loginButton()->bounds(), nullptr);
    // The sample sits an eighth of the way into the button and halfway down. The same relative
    // point of the green image must match within a tolerance of 12.
    EXPECT_TRUE(near(at(image, b.x() + b.width() / 8, b.y() + b.height() / 2),
                     rgb(green->pixelRGBA(green->pixelWidth() / 8, green->pixelHeight() / 2)), 12));
    const CGRect f = screen->passwordTextField()->convertRectToView(screen->passwordTextField()->bounds(), nullptr);
    // A point six units in from the password field's right edge, at mid height, must be near
    // white.
    EXPECT_TRUE(near(at(image, f.maxX() - 6, f.y() + f.height() / 2), 0xffffff, 12));
    // Off the controls, the dark background.
    const uint32_t back = at(image, 4, screen->view()->bounds().height() / 2);
    // The sample is taken 4 points from the left edge at mid height, and its top byte must be
    // under 0x80.
    EXPECT_LT((back >> 24) & 0xff, 0x80u);
}

// Runs once per device model string; the test compares the parameter with kTablet to pick names.
INSTANTIATE_TEST_SUITE_P(Devices, LoginScreenRenderTest, ::testing::Values("iPhone5,2", "iPad3,4"));
