/*
 * Implements the media and device commands as free functions that read their parameters through a
 * JSONParamReader, reach the media manager through the front end's core, and write answers into
 * result. Three shapes recur. requireMediaManager stops a command with an "UNINITIALIZED" error
 * when no manager exists. The device list getters fall back to an empty list instead. Playback
 * failures are reported through the front end rather than the result. Handlers that take
 * parameters read their first ones before looking for the manager, so a malformed request is
 * refused whether or not a manager exists.
 */
#include "jsonapi/MediaCommandsJSON.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/devices/DeviceRegistry.h"
#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/JsonNameTables.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace MediaCommandsJSON {

namespace {

constexpr const char* kClass = "VorlixCoreJSON";

UniLogger* logger() { return UniLogger::getLogger("VorlixCoreJSON"); }

// Null when the front end has no core or the core has no media manager. A non-null result
// therefore also means getCore() is non-null, which the handlers rely on when they call the core
// afterwards.
MediaManager* mediaManager(VorlixCoreJSON& fe) {
    VorlixCore* core = fe.getCore();
    return core ? core->getMediaManager() : nullptr;
}

// The commands that act on devices need the media manager.
MediaManager* requireMediaManager(VorlixCoreJSON& fe, JSON_object& result) {
    MediaManager* mm = mediaManager(fe);
    if (!mm) result.set("error", "UNINITIALIZED");
    return mm;
}

void setList(JSON_object& result, const UniStrArray& names) {
    JSON_array list;
    for (int i = 0; i < names.size(); ++i) list.append(names.get(i));
    result.set("list", list);
}

JSON_object captureMode(int width, int height, int nsPerFrame, int pixelFormat) {
    JSON_object m;
    m.set("width", width);
    m.set("height", height);
    m.set("nsPerFrame", nsPerFrame);
    const char* word = JsonNameTables::pixelFormatToWord(pixelFormat);
    m.set("format", word ? word : "");
    return m;
}

// Measures with a null buffer first, then writes into a string of exactly that length; size + 1
// lets snprintf place its terminator in the string's own trailing null slot. A negative length
// from a formatting error yields an empty string. c is passed even to patterns without %d, where
// it is ignored.
std::string format(const char* pattern, const UniStr& a, const UniStr& b, int c = 0) {
    const int n = std::snprintf(nullptr, 0, pattern, a.c_str(), b.c_str(), c);
    std::string out(static_cast<size_t>(n < 0 ? 0 : n), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, a.c_str(), b.c_str(), c);
    return out;
}

void playbackFailed(VorlixCoreJSON& fe, const std::string& text, const char* command) {
    // The same text goes in as both of the first two arguments.
    fe.sendProcessCmdFailed(text.c_str(), text.c_str(), UniStr(command));
}

// "setMicMuted" and "setSpeakerMuted": the wish is kept for lines attached
// later and applied now; the event shows the state now in force.
void setMuted(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result, bool mic) {
    const char* key = mic ? "micMuted" : "speakerMuted";
    JSONParamReader r(params, result, kClass, &fe, mic ? "setMicMuted" : "setSpeakerMuted");
    bool muted = false;
    if (!r.requireBool(key, muted, JSONParamReader::BY_KIND)) return;
    MediaManager* mm = requireMediaManager(fe, result);
    if (!mm) return;
    VorlixCore* core = fe.getCore();
    if (mic) mm->setUserMicMuted(muted);
    else mm->setUserSpeakerMuted(muted);
    // Read back from the core rather than taken from the wish, so returnValue is false when the
    // state in force differs from the request. For example, asking for muted=true while the core
    // still reports false answers false.
    const bool now = mic ? core->isMicMuted() : core->isSpeakerMuted();
    result.set("returnValue", now == muted);
    JSON_object details;
    details.set(key, now);
    fe.postEvent(mic ? "micMutedNotification" : "speakerMutedNotification", details);
}

// target 0 is the microphone, 1 the speaker and 2 the notification level; method is the name
// handed to the reader.
void setLevel(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result, const char* method, int target) {
    JSONParamReader r(params, result, kClass, &fe, method);
    int level = 0;
    if (!r.requireInt("level", level)) return;
    MediaManager* mm = requireMediaManager(fe, result);
    if (!mm) return;
    // The notification level is accepted and has no control behind it.
    if (target == 0) mm->setMicLevel(level);
    else if (target == 1) mm->setSpeakerLevel(level);
}

void getLevel(VorlixCoreJSON& fe, JSON_object& result, int target) {
    MediaManager* mm = requireMediaManager(fe, result);
    if (!mm) return;
    VorlixCore* core = fe.getCore();
    if (target == 0) {
        result.set("device", core->getConfiguredMicDevice());
        result.set("level", mm->getMicLevel());
    } else if (target == 1) {
        result.set("device", core->getConfiguredSpeakerDevice());
        result.set("level", mm->getSpeakerLevel());
    } else {
        // Target 2, the notification level, has no device or level to read, so it answers an empty
        // device and level 0.
        result.set("device", "");
        result.set("level", 0);
    }
}

}  // namespace

const char* deviceClassName(int deviceClass) {
    static constexpr const char* kNames[] = {"RendererAudio",      "RendererVideo",      "CapturerAudio",
                                             "CapturerVideo",      "ResourcePlayerAudio", "MixerRendererAudio",
                                             "MixerCapturerAudio", "Flasher",            "Vibrator",
                                             "Ringer"};
    // Classes are numbered from 1, so 1 gives "RendererAudio" and 10 gives "Ringer"; 0, negatives
    // and 11 or more give "Unknown".
    if (deviceClass < 1 || deviceClass > 10) return "Unknown";
    return kNames[deviceClass - 1];
}

bool isSafeResourceName(const UniStr& resource) {
    const std::string_view s = resource.view();
    // A leading separator would make the name absolute, so both slash kinds are refused.
    if (s.empty() || s.front() == '/' || s.front() == '\\') return false;
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    size_t start = 0;
    // Walks the components between separators of either kind; the <= lets the component after the
    // final separator be checked too. Example: "tones\..\x" splits into "tones", "..", "x" and is
    // refused, while "a..b/ring.wav" passes because ".." must be a whole component.
    while (start <= s.size()) {
        size_t end = s.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = s.size();
        if (s.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

void setCameraPrivacyMode(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "setCameraPrivacyMode");
    bool mode = false;
    if (!r.requireBool("privacyMode", mode, JSONParamReader::BY_KIND)) return;
    if (!requireMediaManager(fe, result)) return;
    VorlixCore* core = fe.getCore();
    // privacyMode is passed as 1 or 0, and returnValue compares the mode the core reports
    // afterwards with the requested one.
    core->setCameraPrivacyMode(mode ? 1 : 0);
    result.set("returnValue", (core->getCameraPrivacyMode() != 0) == mode);
}

void setMicMuted(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    setMuted(fe, params, result, true);
}

void setSpeakerMuted(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    setMuted(fe, params, result, false);
}

void getSoftphoneInfo(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    if (!requireMediaManager(fe, result)) return;
    VorlixCore* core = fe.getCore();
    result.set("cameraPrivacyMode", core->getCameraPrivacyMode() != 0);
    result.set("micMuted", core->isMicMuted());
    result.set("speakerMuted", core->isSpeakerMuted());
}

void enableMicSignalPowerNotification(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "enableOnMicSignalPowerNotification");
    bool enabled = false;
    if (!r.requireBool("enabled", enabled, JSONParamReader::BY_KIND)) return;
    int interval = 0;
    // intervalMs is required only when enabling; a disable request passes interval 0.
    if (enabled && !r.requireInt("intervalMs", interval, JSONParamReader::BY_KIND)) return;
    MediaManager* mm = requireMediaManager(fe, result);
    if (!mm) return;
    mm->enableMicSignalPowerNotification(enabled, interval);
}

void getVideoCaptureDevices(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    // No media manager gives an empty list and no error, unlike the commands that go through
    // requireMediaManager.
    MediaManager* mm = mediaManager(fe);
    setList(result, mm ? mm->getVideoCaptureDevices() : UniStrArray());
}

void getAudioCaptureDevices(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    MediaManager* mm = mediaManager(fe);
    setList(result, mm ? mm->getAudioCaptureDevices() : UniStrArray());
}

void getAudioPlaybackDevices(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    MediaManager* mm = mediaManager(fe);
    setList(result, mm ? mm->getAudioPlaybackDevices() : UniStrArray());
}

void getFlasherDevices(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    MediaManager* mm = mediaManager(fe);
    setList(result, mm ? mm->getFlasherDevices() : UniStrArray());
}

void getNotificationDevices(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    JSON_array list;
    // Without a media manager the answer is an empty list rather than an error.
    if (mediaManager(fe)) {
        GlobalDeviceEnumerator* devices = GlobalDeviceEnumerator::getInstance();
        // Refreshes the notification devices before reading their list; the list is released with
        // deleteList after its entries are copied into JSON.
        devices->refresh(GDE_NOTIFICATION);
        UniVector* entries = devices->getDeviceList(GDE_NOTIFICATION);
        for (int i = 0; entries && i < entries->size(); ++i) {
            const auto* e = static_cast<const DeviceListEntry*>(entries->elementAt(i));
            const char* cls = deviceClassName(static_cast<int>(e->getDeviceClass()));
            logger()->debug("getNotificationDevices: Adding device: %s deviceClass: %s\n", e->c_str(), cls);
            JSON_object d;
            d.set("device", *e);
            d.set("deviceClass", cls);
            list.append(d);
        }
        DeviceListEntry::deleteList(entries);
    }
    result.set("list", list);
}

void getVideoCaptureDeviceFormats(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    MediaManager* mm = requireMediaManager(fe, result);
    if (!mm) return;
    int width = 0, height = 0, pixelFormat = 0, nsPerFrame = 0;
    double aspect = 0;
    // "current" appears only when the manager reports a current format.
    if (mm->getCurrentCaptureFormat(width, height, pixelFormat, nsPerFrame, aspect))
        result.set("current", captureMode(width, height, nsPerFrame, pixelFormat));
    JSON_array modes;
    const int count = mm->getVideoCaptureFormatCount();
    for (int i = 0; i < count; ++i) {
        // An index without an entry leaves the outputs alone.
        width = height = nsPerFrame = pixelFormat = -1;
        mm->getVideoCaptureFormat(i, width, height, nsPerFrame, pixelFormat);
        // Each output is preset to -1, so a width still below 0 after the call marks an index to
        // skip.
        if (width < 0) continue;
        modes.append(captureMode(width, height, nsPerFrame, pixelFormat));
    }
    result.set("modes", modes);
}

void startNotificationPlayback(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    constexpr const char* kMethod = "startNotificationPlayback";
    JSONParamReader r(params, result, kClass, &fe, kMethod);
    UniStr device;
    if (!r.requireString("device", device, JSONParamReader::BY_KIND)) return;
    MediaManager* mm = requireMediaManager(fe, result);
    if (!mm) return;
    // The device must be known to the enumerator as a notification device. Otherwise the raw
    // parameter text is echoed in the wrong-parameter report, and resource is not read.
    if (GlobalDeviceEnumerator::getInstance()->getDeviceClass(GDE_NOTIFICATION, device.c_str()) ==
        UniDevice::DEVICE_UNKNOWN) {
        const JSON_abstract* v = params.getValuePtrForKey("device");
        VorlixCoreJSON::setWrongParameter(result, kClass, &fe, kMethod, "Not a notification device", "device",
                                          v ? v->toString() : UniStr());
        return;
    }
    UniStr resource;
    if (!r.requireString("resource", resource, JSONParamReader::BY_KIND)) return;
    // The name is looked up inside the resource folder only.
    if (!isSafeResourceName(resource)) {
        const JSON_abstract* v = params.getValuePtrForKey("resource");
        VorlixCoreJSON::setWrongParameter(result, kClass, &fe, kMethod, "String", "resource",
                                          v ? v->toString() : UniStr());
        return;
    }
    bool loop = false;
    // loop is optional and defaults to false; it becomes the kPlayLoop flag.
    r.optionalBool("loop", loop, false, JSONParamReader::BY_KIND);
    // A failed start writes nothing to result; it is reported through playbackFailed with the
    // device, resource and loop flag in the text.
    if (!mm->startNotificationPlayback(resource, loop ? MediaManager::kPlayLoop : 0, nullptr, GDE_NOTIFICATION,
                                       device, UniStr()))
        playbackFailed(fe, format("Could not play notification [device=%s, resource=%s, loop=%d]", device, resource,
                                  loop ? 1 : 0),
                       kMethod);
}

void stopNotificationPlayback(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "stopNotificationPlayback");
    UniStr device, resource;
    r.optionalString("device", device, false, JSONParamReader::BY_KIND);
    r.optionalString("resource", resource, false, JSONParamReader::BY_KIND);
    MediaManager* mm = requireMediaManager(fe, result);
    if (!mm) return;
    // An empty or missing resource stops every notification playback for the device; otherwise
    // only the named one is stopped. device may itself be empty.
    const bool ok = resource.isEmpty() ? mm->stopNotificationPlaybacks(device)
                                       : mm->stopNotificationPlayback(resource, device);
    if (!ok)
        playbackFailed(fe, format("Couldn't' stop playing notification [device=%s, resource=%s]", device, resource),
                       "stopNotificationPlayback");
}

void setMicLevel(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    setLevel(fe, params, result, "setAudioCaptureDeviceLevel", 0);
}

void setSpeakerLevel(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    setLevel(fe, params, result, "setAudioConferencePlaybackLevel", 1);
}

void setAudioNotificationPlaybackDeviceLevel(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    setLevel(fe, params, result, "setAudioNotificationPlaybackLevel", 2);
}

void getMicLevel(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) { getLevel(fe, result, 0); }

void getSpeakerLevel(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) { getLevel(fe, result, 1); }

void getAudioNotificationPlaybackDeviceLevel(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    getLevel(fe, result, 2);
}

}  // namespace MediaCommandsJSON
