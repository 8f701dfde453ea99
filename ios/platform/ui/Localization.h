#pragma once

#include <map>
#include <string>

// The main bundle's string table: screens look their texts up with the
// text itself as the key. The application ships no translation, so the
// table is empty and every text comes back as it was asked; a table set
// for a language answers its own texts and leaves the rest as asked.
// Main thread only.
class Localization {
public:
    // The text for key, or key itself when the table has none.
    static std::string localizedString(const std::string& key);
    // Replaces the table (empty: identity again).
    static void setTable(std::map<std::string, std::string> table);
};

// Short form for the screens.
inline std::string LocalizedString(const std::string& key) { return Localization::localizedString(key); }
