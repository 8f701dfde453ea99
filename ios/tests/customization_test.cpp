// The customisation file: defaults by name, typed look-ups and the contact
// fields, over real files in a temporary folder.
#include "ios/sdk/CustomizationManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "ios/tests/support/Plistlib.h"

namespace {

// The logging category captured by each test; the expected lines carry its level prefix.
constexpr const char* kCategory = "vorlios.CustomizationManager";

// Wraps the given Item elements in a Fields root and writes contact_fields.xml into the folder.
void writeFields(const TempDir& dir, const std::string& items) {
    TempDir::write(dir / "contact_fields.xml", "<?xml version=\"1.0\"?>\n<Fields>" + items + "</Fields>\n");
}

// Colour components come from divisions by 255, so they are compared with a tolerance.
bool near(double a, double b) { return std::fabs(a - b) < 1e-9; }

}  // namespace

TEST(CustomizationManager, WithoutFilesEveryKeyTakesTheDefaultOfItsName) {
    TempDir dir;
    LogCapture log(kCategory);
    CustomizationManager m(dir.str());
    EXPECT_TRUE(log.appender().contains("INFO |customization.plist file not found, using defaults"));
    EXPECT_TRUE(log.appender().contains("WARN |contact_fields.xml file not found"));
    // Validation returns false here, yet the look-ups below still answer with defaults, so
    // validation fills missing keys even when it fails.
    EXPECT_FALSE(m.validateConfigurations());  // no contact fields

    ASSERT_EQ(CustomizationManager::keys().size(), 39u);
    for (const char* key : CustomizationManager::keys()) {
        const std::string k = key;
        // The expected default is worked out from the prefix: "color_" names containing "_bg_"
        // give opaque white, other "color_" names opaque black, "bool_" names "false", and all
        // others an empty string.
        const std::string expected = k.rfind("color_", 0) == 0 ? (k.find("_bg_") != std::string::npos ? "#FFFFFFFF"
                                                                                                        : "#FF000000")
                                     : k.rfind("bool_", 0) == 0 ? "false"
                                                                : "";
        EXPECT_EQ(m.stringForKey(key).value_or("<none>"), expected) << key;
    }
    EXPECT_TRUE(log.appender().contains(
        "WARN |Configuration data not available for key: color_bg_incall_button, using default: #FFFFFFFF"));
    // The triple tap does not switch cameras; the in-call buttons are white
    // on black.
    EXPECT_FALSE(m.boolForKey("bool_enable_camera_toggle"));
    auto bg = m.colorForKey("color_bg_incall_button");
    auto fg = m.colorForKey("color_fg_incall_button");
    ASSERT_TRUE(bg && fg);
    EXPECT_TRUE(near(bg->red, 1) && near(bg->green, 1) && near(bg->blue, 1) && near(bg->alpha, 1));
    EXPECT_TRUE(near(fg->red, 0) && near(fg->green, 0) && near(fg->blue, 0) && near(fg->alpha, 1));
    // The case of the name does not matter for its default.
    EXPECT_EQ(CustomizationManager::defaultForKey("Extra_COLOR_BG_x"), "#FFFFFFFF");
    EXPECT_EQ(CustomizationManager::defaultForKey("my_Bool_x"), "false");
    EXPECT_EQ(CustomizationManager::defaultForKey("other"), "");
    // After validation an absent PiP position becomes bottom-right. Before validation it reads
    // bottom-left, as the position test shows.
    EXPECT_EQ(m.getPipStartupPos(), CustomizationManager::PipBottomRight);
}

TEST(CustomizationManager, LookUpsOfMissingKeysWarnAndAnswerNothing) {
    TempDir dir;
    ASSERT_TRUE(writeCustomizationPlist(dir, {{"string_login_user_kb_type", "KB_EMAIL"}, {"extra", "x"}}));
    LogCapture log(kCategory);
    CustomizationManager m(dir.str());
    // Before validation only what the file gave.
    EXPECT_FALSE(m.stringForKey("color_fg_incall_button"));
    EXPECT_TRUE(log.appender().contains("WARN |String not found for key: color_fg_incall_button"));
    EXPECT_FALSE(m.boolForKey("bool_nothing"));
    EXPECT_TRUE(log.appender().contains("WARN |Bool not found for key: bool_nothing"));
    EXPECT_FALSE(m.colorForKey("color_nothing"));
    EXPECT_TRUE(log.appender().contains("WARN |Color not found for key: color_nothing"));
    EXPECT_FALSE(m.stringForKey(nullptr));
    EXPECT_FALSE(m.boolForKey(nullptr));
    EXPECT_FALSE(m.colorForKey(nullptr));
    for (const char* what : {"stringForKey", "boolForKey", "colorForKey"})
        EXPECT_TRUE(log.appender().contains(std::string("WARN |Invalid key passed to ") + what));
    // A key outside the known list is still answered from the file.
    EXPECT_EQ(m.stringForKey("extra").value_or(""), "x");

    // Validation logs each value the file supplied.
    m.validateConfigurations();
    EXPECT_TRUE(log.appender().contains("INFO |Configuration data key: string_login_user_kb_type = KB_EMAIL"));
    EXPECT_EQ(m.loginUserKeyboardType(), "KB_EMAIL");
    EXPECT_EQ(m.supportedURLScheme(), "");
    EXPECT_FALSE(m.shouldTrimSipUri());
}

TEST(CustomizationManager, ColoursAndBooleansReadTheWayThePlatformDoes) {
    TempDir dir;
    struct ColourCase {
        const char* text;
        uint32_t argb;
    };
    // Colours read as hex AARRGGBB after an optional "#". Six digits leave alpha at 0, no valid
    // digits give 0, and trailing junk after valid digits is ignored. Too many digits saturate to
    // 0xFFFFFFFF. For example, 0x80 gives alpha 128/255 = 0.501961.
    const std::vector<ColourCase> colours = {
        {"#80FF0000", 0x80FF0000},  // red at alpha 128/255
        {"FF00FF00", 0xFF00FF00},   // no "#": opaque green
        {"FF0000", 0x00FF0000},     // six digits: red, transparent
        {"", 0},                    // no digits: transparent black
        {"#zz", 0},
        {"#ff00ff00junk", 0xFF00FF00},
        {"#1FFFFFFFFF", 0xFFFFFFFF},  // too large saturates
    };
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < colours.size(); ++i) values["color_" + std::to_string(i)] = colours[i].text;
    // True when the first character after blanks and a sign is y, t or a digit 1 to 9, ignoring
    // case and what follows. So "9x" and "-5" are true, while "01" and "on" are false.
    const std::vector<std::pair<const char*, bool>> bools = {
        {"true", true}, {"YES", true}, {"yes", true}, {"T", true},  {" +1", true}, {"9x", true},  {"-5", true},
        {"false", false}, {"no", false}, {"0", false}, {"", false}, {"  ", false}, {"on", false}, {"01", false},
    };
    for (size_t i = 0; i < bools.size(); ++i) values["bool_" + std::to_string(i)] = bools[i].first;
    ASSERT_TRUE(writeCustomizationPlist(dir, values));
    LogCapture log(kCategory);
    CustomizationManager m(dir.str());
    for (size_t i = 0; i < colours.size(); ++i) {
        auto c = m.colorForKey(("color_" + std::to_string(i)).c_str());
        ASSERT_TRUE(c) << colours[i].text;
        const uint32_t v = colours[i].argb;
        EXPECT_TRUE(near(c->red, ((v >> 16) & 255) / 255.0) && near(c->green, ((v >> 8) & 255) / 255.0) &&
                    near(c->blue, (v & 255) / 255.0) && near(c->alpha, (v >> 24) / 255.0))
            << colours[i].text;
    }
    // The log shows the value as lowercase hex and each component with six decimals.
    EXPECT_TRUE(log.appender().contains(
        "INFO |Color For color_0 (0x80ff0000) r: 1.000000 g: 0.000000 b: 0.000000 a: 0.501961"));
    for (size_t i = 0; i < bools.size(); ++i)
        EXPECT_EQ(m.boolForKey(("bool_" + std::to_string(i)).c_str()), bools[i].second) << '"' << bools[i].first << '"';
    // bool_0 is "true" and bool_7 is "false".
    EXPECT_TRUE(log.appender().contains("INFO |boolForKey returning: TRUE for key bool_0"));
    EXPECT_TRUE(log.appender().contains("INFO |boolForKey returning: FALSE for key bool_7"));
}

TEST(CustomizationManager, PipStartPositionIsReadLowered) {
    // Names match without regard to case. The expected numbers are 0 bottom-right, 1 bottom-left,
    // 2 top-right, 3 top-left, 4 hidden and 5 remember-last. "centre" falls to 0 silently, while
    // an empty value falls to 0 and logs that it was undefined.
    const std::vector<std::tuple<const char*, int, const char*>> cases = {
        {"TopLeft", 3, "PiP startup pos: Top Left"},
        {"BOTTOMRIGHT", 0, "PiP startup pos: Bottom Right"},
        {"bottomleft", 1, "PiP startup pos: Bottom Left"},
        {"topRight", 2, "PiP startup pos: Top Right"},
        {"Hidden", 4, "PiP startup pos: Hidden"},
        {"RememberLastPos", 5, nullptr},
        {"centre", 0, nullptr},
        {"", 0, "Undefined PiP startup position, default to Bottom Right"},
    };
    for (const auto& [text, pos, line] : cases) {
        TempDir dir;
        ASSERT_TRUE(writeCustomizationPlist(dir, {{"string_pip_startup_pos", text}}));
        LogCapture log(kCategory);
        CustomizationManager m(dir.str());
        EXPECT_EQ(m.getPipStartupPos(), CustomizationManager::PipBottomLeft);  // before validation
        m.validateConfigurations();
        EXPECT_EQ(m.getPipStartupPos(), pos) << text;
        // Any line mentioning the PiP startup position is counted, so each case allows at most the
        // one expected line.
        int pipLines = 0;
        for (const auto& l : log.appender().lines())
            if (l.find("PiP startup pos") != std::string::npos || l.find("PiP startup position") != std::string::npos)
                ++pipLines;
        EXPECT_EQ(pipLines, line ? 1 : 0) << text;
        if (line) {
            EXPECT_TRUE(log.appender().contains(std::string("INFO |") + line)) << text;
        }
    }
}

TEST(CustomizationManager, ContactFieldsDropDuplicatesAndRefuseAllReadOnly) {
    {
        TempDir dir;
        // The first "phone" wins and the later read-only one is dropped as a duplicate. The Other
        // element is logged and skipped. YES, false and 1 all read as booleans.
        writeFields(dir,
                    "<Item name=\"phone\" isRequired=\"YES\" isReadOnly=\"false\" allowCopy=\"1\"/>"
                    "<Other name=\"ignored\"/>"
                    "<Item name=\"phone\" isReadOnly=\"true\"/>"
                    "<Item name=\"mail\"/>");
        LogCapture log(kCategory);
        CustomizationManager m(dir.str());
        EXPECT_TRUE(m.validateConfigurations());
        EXPECT_TRUE(log.appender().contains("WARN |Duplicate configuration item found: phone"));
        EXPECT_TRUE(log.appender().contains("INFO |XML Processing: starting Element: Other"));
        EXPECT_TRUE(log.appender().contains("DEBUG|Loaded configuration items (2):"));
        EXPECT_TRUE(log.appender().contains("DEBUG|Configuration Item. Name: phone, isRequired: 1, isReadOnly: 0"));
        ASSERT_EQ(m.configurationItemsCount(), 2u);
        auto phone = m.configurationItemAt(0);
        ASSERT_TRUE(phone);
        EXPECT_EQ(phone->itemName(), "phone");
        EXPECT_TRUE(phone->isRequired());
        EXPECT_FALSE(phone->isReadOnly());
        EXPECT_TRUE(phone->allowCopy());
        auto mail = m.configurationItemAt(1);
        ASSERT_TRUE(mail);
        EXPECT_FALSE(mail->isRequired() || mail->isReadOnly() || mail->allowCopy());  // absent attributes
        // Indexes outside 0 to count-1 give nullptr.
        EXPECT_EQ(m.configurationItemAt(-1), nullptr);
        EXPECT_EQ(m.configurationItemAt(2), nullptr);
    }
    {
        // All read-only: false, but validation is done and a second call is true.
        TempDir dir;
        writeFields(dir, "<Item name=\"a\" isReadOnly=\"true\"/><Item name=\"b\" isReadOnly=\"Yes\"/>");
        LogCapture log(kCategory);
        CustomizationManager m(dir.str());
        EXPECT_FALSE(m.validateConfigurations());
        EXPECT_TRUE(log.appender().contains("WARN |Invalid configuration items loaded: all items are readonly"));
        EXPECT_TRUE(m.validateConfigurations());
        EXPECT_EQ(m.configurationItemsCount(), 2u);
    }
    {
        // A broken document or one without items: false.
        for (const char* doc : {"<Fields><Item name=\"a\"></Fields>", "<Fields/>"}) {
            TempDir dir;
            TempDir::write(dir / "contact_fields.xml", doc);
            CustomizationManager m(dir.str());
            EXPECT_FALSE(m.validateConfigurations()) << doc;
        }
    }
}

TEST(CustomizationManager, AnUnreadablePropertyListLeavesValidationToALaterCall) {
    // An array root and text that is not XML both leave validation failing on every call, unlike
    // the all-read-only case, which succeeds the second time.
    for (const char* doc : {"<plist><array/></plist>", "not xml"}) {
        TempDir dir;
        TempDir::write(dir / "customization.plist", doc);
        writeFields(dir, "<Item name=\"a\"/>");
        LogCapture log(kCategory);
        CustomizationManager m(dir.str());
        EXPECT_FALSE(m.validateConfigurations()) << doc;
        EXPECT_FALSE(m.validateConfigurations()) << doc;
        EXPECT_TRUE(log.appender().contains("WARN |Configuration data not available")) << doc;
        EXPECT_FALSE(m.boolForKey("bool_enable_camera_toggle"));
    }
}

// Only exact, case-sensitive names map to a keyboard type. Anything else, including lowercase,
// empty and null, gives the ASCII-capable keyboard.
TEST(CustomizationManager, KeyboardTypesCompareExactly) {
    const std::vector<std::pair<const char*, KeyboardType>> cases = {
        {"KB_PHONE_PAD", KeyboardTypePhonePad},   {"KB_EMAIL", KeyboardTypeEmailAddress},
        {"KB_NUM_PAD", KeyboardTypeNumberPad},    {"KB_PHONENAME_PAD", KeyboardTypeNamePhonePad},
        {"KB_NUMPUNCT", KeyboardTypeNumbersAndPunctuation}, {"KB_DECIMAL_PAD", KeyboardTypeDecimalPad},
        {"KB_URL", KeyboardTypeURL},              {"kb_url", KeyboardTypeASCIICapable},
        {"", KeyboardTypeASCIICapable},           {nullptr, KeyboardTypeASCIICapable},
    };
    for (const auto& [text, type] : cases)
        EXPECT_EQ(CustomizationManager::getKeyboardTypeFromString(text), type) << (text ? text : "nil");
}

TEST(CustomizationManager, TheProjectsOwnFilesValidate) {
    const std::string appdata = VORLIX_PROJECT_APPDATA;
    CustomizationManager m(appdata);
    EXPECT_TRUE(m.validateConfigurations());
    EXPECT_GE(m.configurationItemsCount(), 1u);
    // The project's own property list supplies every known key.
    for (const char* key : CustomizationManager::keys()) EXPECT_TRUE(m.stringForKey(key)) << key;
    EXPECT_TRUE(m.colorForKey("color_bg_incall_button"));

    // The shared instance reads the resource folder once.
    CustomizationManager::resetSharedManager(appdata);
    CustomizationManager* shared = CustomizationManager::sharedManager();
    EXPECT_EQ(CustomizationManager::sharedManager(), shared);
    EXPECT_TRUE(shared->validateConfigurations());
}
