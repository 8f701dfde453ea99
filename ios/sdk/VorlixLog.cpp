#include "ios/sdk/VorlixLog.h"

#include "base/strings/UniStr.h"

UniLogger* VorlixLog::logger() {
    static UniLogger* const l = UniLogger::getLogger(kCategory);
    return l;
}

void VorlixLog::write(int level, const std::string& text) {
    UniLogger* l = logger();
    // A ready text: '%' in it is written as it is.
    if (l->isEnabled(level)) l->log(level, UniStr(std::string_view(text)));
}
