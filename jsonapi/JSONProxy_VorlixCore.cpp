#include "jsonapi/JSONProxy_VorlixCore.h"

#include "jsonapi/CommandTableJSON.h"

namespace {

constexpr JSONProxy_VorlixCore::Command kCommands[] = {
    {"getNumLines", nullptr},
    {"answerCall", nullptr},
    {"getPasswordRecoveryURL", nullptr},
    {"setVersionToSkip", nullptr},
    {"getUpdateVersion", nullptr},
    {"getListOfLocalIp", nullptr},
    {"getListOfMACAddresses", nullptr},
    {"setCurrentBestVideoCaptureSize", nullptr},
    {"getOperatingSystemPlatform", nullptr},
    {"getOperatingSystemVersion", nullptr},
    {"getMinSupportedOS", nullptr},
    {"getWhiteLabelProductCompany", nullptr},
    {"getWhiteLabelSkinProductName", nullptr},
    {"getWhiteLabelSkinName", nullptr},
    {"getWhiteLabelProductName", nullptr},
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
    if (i < 0 || !kCommands[i].handler) return false;
    kCommands[i].handler(*this, params, result);
    return true;
}
