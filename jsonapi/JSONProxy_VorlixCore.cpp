/*
 * Maps command names to handler functions through one constant table and runs the matching handler
 * against this proxy. findCommand scans the table in order and returns the index of the first
 * entry whose name sameCommandName accepts, so an earlier entry wins over a later one under the
 * same name. dispatch turns that index into a call, passing the proxy itself so handlers reach the
 * core through getCore.
 */
#include "jsonapi/JSONProxy_VorlixCore.h"

#include "jsonapi/CallCommandsJSON.h"
#include "jsonapi/CommandTableJSON.h"
#include "jsonapi/InfoCommandsJSON.h"

namespace {

// Order matters: it is the matching order that getCommands reports and that findCommand searches.
constexpr JSONProxy_VorlixCore::Command kCommands[] = {
    {"getNumLines", &InfoCommandsJSON::getNumLines},
    {"answerCall", &CallCommandsJSON::answerCall},
    {"getPasswordRecoveryURL", &InfoCommandsJSON::getPasswordRecoveryURL},
    {"setVersionToSkip", &InfoCommandsJSON::setVersionToSkip},
    {"getUpdateVersion", &InfoCommandsJSON::getUpdateVersion},
    {"getListOfLocalIp", &InfoCommandsJSON::getListOfLocalIp},
    {"getListOfMACAddresses", &InfoCommandsJSON::getListOfMACAddresses},
    {"setCurrentBestVideoCaptureSize", &InfoCommandsJSON::setCurrentBestVideoCaptureSize},
    {"getOperatingSystemPlatform", &InfoCommandsJSON::getOperatingSystemPlatform},
    {"getOperatingSystemVersion", &InfoCommandsJSON::getOperatingSystemVersion},
    {"getMinSupportedOS", &InfoCommandsJSON::getMinSupportedOS},
    {"getWhiteLabelProductCompany", &InfoCommandsJSON::getWhiteLabelProductCompany},
    {"getWhiteLabelSkinProductName", &InfoCommandsJSON::getWhiteLabelSkinProductName},
    {"getWhiteLabelSkinName", &InfoCommandsJSON::getWhiteLabelSkinName},
    {"getWhiteLabelProductName", &InfoCommandsJSON::getWhiteLabelProductName},
};

}  // namespace

std::span<const JSONProxy_VorlixCore::Command> JSONProxy_VorlixCore::getCommands() { return kCommands; }

int JSONProxy_VorlixCore::findCommand(std::string_view name) {
    for (size_t i = 0; i < std::size(kCommands); ++i)
        if (sameCommandName(name, kCommands[i].name)) return static_cast<int>(i);
    return -1;
}

bool JSONProxy_VorlixCore::dispatch(const UniStr& command, const JSON_object& params, JSON_object& result) {
    const int i = findCommand(command.view());
    // An unknown name and an entry without a handler both report false, and result is left
    // untouched.
    if (i < 0 || !kCommands[i].handler) return false;
    kCommands[i].handler(*this, params, result);
    return true;
}
