#pragma once

class JSON_object;
class VorlixCoreJSON;

// The commands that carry the engine through its start-up and identify
// it: user settings and credentials (both resume the start-up pass),
// starting an endpoint, the application facts, and the application's own
// settings object kept in "app.ini". They run on a JSON worker; the
// front end's gate decides when each is allowed.
namespace StartupCommandsJSON {

void setUserSettings(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// No response on success: the outcome arrives as events.
void performAuthentication(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// No response on success; the endpoint comes up later on the core's
// reporter thread.
void registerEndpoint(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getAppInfo(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getApplicationSettings(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void setApplicationSettings(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

}  // namespace StartupCommandsJSON
