#pragma once

#include "base/strings/UniStr.h"

class JSON_object;
class VorlixCoreJSON;

// The media and device commands of the front end: mutes and camera
// privacy, the device lists and capture modes, notification sounds, device
// levels and the microphone's power reports. Most are let through while the
// front end waits for mandatory configuration, so an application can offer
// device choices before start-up completes. Without a media manager the
// lists are empty and the other commands answer "UNINITIALIZED".
namespace MediaCommandsJSON {

void setCameraPrivacyMode(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// The mute events go out before the response.
void setMicMuted(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void setSpeakerMuted(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getSoftphoneInfo(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void enableMicSignalPowerNotification(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

void getVideoCaptureDevices(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getAudioCaptureDevices(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getAudioPlaybackDevices(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getFlasherDevices(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getNotificationDevices(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getVideoCaptureDeviceFormats(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

// No response; a failure is reported as "processCmdFailed".
void startNotificationPlayback(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void stopNotificationPlayback(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

// The set commands answer nothing on success.
void setMicLevel(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void setSpeakerLevel(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void setAudioNotificationPlaybackDeviceLevel(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getMicLevel(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getSpeakerLevel(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getAudioNotificationPlaybackDeviceLevel(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

// Words of the device classes as "deviceClass" shows them.
const char* deviceClassName(int deviceClass);
// A notification resource names a file inside the resource folder: not
// empty, relative, without ".." components or control characters.
bool isSafeResourceName(const UniStr& resource);

}  // namespace MediaCommandsJSON
