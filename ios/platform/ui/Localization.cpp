/*
 * Holds one process-wide string table, created empty on first use; a lookup that misses it falls
 * back to the key itself.
 */
#include "ios/platform/ui/Localization.h"

namespace {
std::map<std::string, std::string>& table() {
    static std::map<std::string, std::string> t;
    return t;
}
}  // namespace

std::string Localization::localizedString(const std::string& key) {
    auto it = table().find(key);
    return it == table().end() ? key : it->second;
}

void Localization::setTable(std::map<std::string, std::string> t) { table() = std::move(t); }
