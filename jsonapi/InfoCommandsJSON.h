#pragma once

class JSON_object;
class JSONProxy_VorlixCore;
class VorlixCoreJSON;

// The information queries answered straight from the core (the proxy
// table) and the software-update commands. Each query answers only
// "returnValue"; the platform word is always "UNKNOWN" and the minimum
// system version always empty.
namespace InfoCommandsJSON {

// ---- proxy table
void getNumLines(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getPasswordRecoveryURL(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void setVersionToSkip(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getUpdateVersion(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getListOfLocalIp(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getListOfMACAddresses(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
// "LineNum" with a capital L, as the interface has always named it.
void setCurrentBestVideoCaptureSize(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getOperatingSystemPlatform(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getOperatingSystemVersion(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getMinSupportedOS(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getWhiteLabelProductCompany(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getWhiteLabelSkinProductName(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getWhiteLabelSkinName(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);
void getWhiteLabelProductName(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);

// ---- software update
void performUpdate(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// A stop while the front end waits for the user's answer to an offered
// update resumes the start-up pass.
void stopUpdate(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// Stores "version" (when a String) as the version to skip, then resumes
// the start-up pass in every case.
void skipUpdate(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

}  // namespace InfoCommandsJSON
