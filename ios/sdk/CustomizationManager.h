#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ios/sdk/ConfigurationItem.h"
#include "ios/platform/Color.h"
#include "ios/platform/PlatformObject.h"
#include "ios/platform/XMLParser.h"

class UniLogger;

// The process-wide reader of the bundle's customisation: the property list
// "appdata/customization.plist" of colours (AARRGGBB), switches and texts,
// and the contact fields of "appdata/contact_fields.xml". Validation fills
// every missing key with the default its name gives, once; after it the
// look-ups answer for the rest of the program.
//
// Validation runs on the thread that creates the engine's device handler;
// the look-ups may come from any thread.
class CustomizationManager : public PlatformObject, private XMLParserDelegate {
public:
    static constexpr const char* kPlistFile = "customization.plist";
    static constexpr const char* kContactFieldsFile = "contact_fields.xml";
    // Picture-in-picture start positions.
    enum PipPosition {
        PipBottomRight = 0,
        PipBottomLeft = 1,
        PipTopRight = 2,
        PipTopLeft = 3,
        PipHidden = 4,
        PipRememberLastPos = 5
    };
    // Parse states.
    enum { kParsing = 0, kParseFinished = 1, kParseFailed = 2 };

    // The single instance, made on first use from the resource folder.
    static CustomizationManager* sharedManager();
    // Replaces the single instance by one over resourceFolder (tests). The
    // old one stays allocated: callers may still hold it.
    static void resetSharedManager(const std::string& resourceFolder);

    // Reads the two files of resourceFolder (the bundle's "appdata").
    explicit CustomizationManager(const std::string& resourceFolder);
    ~CustomizationManager() override;

    // Fills the missing keys and loads the contact fields, once. True when
    // fields were loaded and not all of them are read-only; a later call
    // answers true at once. False without the property list (and then a
    // later call tries again).
    bool validateConfigurations();

    // The stored text; nullopt for a null key or a missing value (WARN).
    std::optional<std::string> stringForKey(const char* key);
    // The value read as a boolean; false for a null key or a missing value.
    bool boolForKey(const char* key);
    // The AARRGGBB value with an optional "#"; nullopt for a null key or a
    // missing value.
    std::optional<Color> colorForKey(const char* key);
    static KeyboardType getKeyboardTypeFromString(const char* text);

    size_t configurationItemsCount() const;
    // Null for a negative index or one at or past the count.
    std::shared_ptr<ConfigurationItem> configurationItemAt(long index) const;

    bool shouldTrimSipUri() const { return m_featureTrimSipUri; }
    bool showProductIDInIncomingCall() const { return m_showProductIDInIncomingCall; }
    std::string supportedURLScheme() const;
    std::string loginUserKeyboardType() const;
    int getPipStartupPos() const { return m_pipStartupPos; }

    // Parses a contact-fields document into the loaded items; true when
    // the whole document was read.
    bool parseData(const std::string& data);

    // The keys in validation order, and the default a key's name gives.
    static const std::vector<const char*>& keys();
    static std::string defaultForKey(const std::string& key);
    // The platform's reading of a text as a boolean.
    static bool textAsBool(const std::string& text);

private:
    void didStartElement(XMLParser& parser, const std::string& name,
                         const std::map<std::string, std::string>& attributes) override;
    void didEndElement(XMLParser& parser, const std::string& name) override;
    void parserDidEndDocument(XMLParser& parser) override;
    void parseErrorOccurred(XMLParser& parser, int code, const std::string& text) override;
    std::optional<std::string> value(const char* key);

    UniLogger* m_logger;
    mutable std::mutex m_mutex;  // the dictionary, items and cached texts
    std::optional<std::map<std::string, std::string>> m_plistData;  // nullopt: unreadable file
    std::set<std::string> m_lookForElements;
    std::optional<std::string> m_xmlData;
    int32_t m_parsingState = kParsing;
    std::vector<std::shared_ptr<ConfigurationItem>> m_loadedItems;
    std::shared_ptr<ConfigurationItem> m_itemInProgress;
    bool m_validated = false;
    bool m_featureTrimSipUri = false;
    bool m_showProductIDInIncomingCall = false;
    std::string m_supportedURLScheme;
    std::string m_loginUserKeyboardType;
    int32_t m_pipStartupPos = PipBottomLeft;
};
