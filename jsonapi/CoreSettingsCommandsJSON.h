#pragma once

#include "base/strings/UniStr.h"
#include "engine/config/VorlixCfg.h"
#include "engine/config/VorlixCfgParams.h"

class JSON_object;
class VorlixCoreJSON;

// The engine's configuration as one JSON object: "getCoreSettings" shows
// all of it, "setCoreSettings" changes the keys the user may choose. Wrong
// kinds inside the settings object are logged and skipped, never an
// error. Stored passwords are shown as a mask, and the mask written back
// keeps the stored password, so a read, change and write-back never
// needs the secret.
namespace CoreSettingsCommandsJSON {

// What "getCoreSettings" shows for a stored password ("" when none is).
constexpr const char* kPasswordMask = "********";

// Everything "getCoreSettings" shows, copied from the engine at once.
struct Source {
    VorlixCfgParams params;
    UserSettingsParams user;
    VorlixCfg::ServerData server;
    int numLines = 0;
    // What the media manager opened; the configured names are in params.
    UniStr micInUse, speakerInUse, cameraInUse, ringNotificationsInUse;
};

// The settings object, key by key in the order the application expects.
void writeCoreSettings(const Source& source, JSON_object& out);

void getCoreSettings(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// Re-enters the start-up pass when it waits for mandatory configuration.
void setCoreSettings(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

}  // namespace CoreSettingsCommandsJSON
