/*
 * Carries out the recording, playback and transcoding commands: each reads a number parameter,
 * gets the core and hands the work to it. Playback and transcoding starts get a worker number
 * back. A negative number means no worker started, and that value becomes the error code of a
 * STOPPED event. Stop commands look up the worker for a recording id and stop it only when one
 * exists. Transcoding checks the output file name before any core call, so a name with a separator
 * or a control character never becomes part of a path.
 */
#include "jsonapi/RecordingCommandsJSON.h"

#include "base/json/JSON.h"
#include "base/system/UniPath.h"
#include "base/strings/UniStr.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/ParamTextChecks.h"
#include "jsonapi/VorlixApplicationJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace RecordingCommandsJSON {

namespace {

constexpr const char* kClass = "VorlixCoreJSON";

// Written when the front end has no core.
void uninitialized(JSON_object& result) { result.set("error", "UNINITIALIZED"); }

// A Number parameter and the core; false after a parameter error or
// without a core.
bool readWithCore(VorlixCoreJSON& fe, JSONParamReader& r, JSON_object& result, const char* name, int& value,
                  VorlixCore*& core) {
    // The parameter is checked first, so a missing id with no core reports only the parameter
    // error.
    if (!r.requireInt(name, value)) return false;
    core = fe.getCore();
    if (!core) uninitialized(result);
    return core != nullptr;
}

// The failure event of a worker that did not start.
void notifyNotStarted(VorlixCoreJSON& fe, bool transcoding, int id, int code) {
    JSON_object d;
    d.set("id", id);
    d.set("status", "STOPPED");
    d.set("percentageCompleted", 0);
    // errorMsg is added only for a nonzero code; the callers here pass negative worker numbers, so
    // their events carry it.
    if (code != 0) d.set("errorMsg", VorlixApplicationJSON::getRecordedCallWorkerErrorText(code));
    fe.postEvent(transcoding ? "transcodingRecordedCallNotification" : "playbackRecordedCallNotification", d);
}

void stopWorker(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result, const char* method) {
    JSONParamReader r(params, result, kClass, &fe, method);
    int id = 0;
    VorlixCore* core = nullptr;
    if (!readWithCore(fe, r, result, "id", id, core)) return;
    // A negative worker means none runs for this id, and the stop ends silently.
    const int worker = core->getRecordedCallWorkerId(id);
    if (worker >= 0) core->stopRecordedCallWorker(worker);
}

}  // namespace

void startRecordingCall(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "startRecordingCall");
    int line = 0;
    VorlixCore* core = nullptr;
    // The outcome is reported by the recording's own notification.
    if (readWithCore(fe, r, result, "lineNum", line, core)) core->startRecordingCall(line);
}

void stopRecordingCall(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "stopRecordingCall");
    int line = 0;
    VorlixCore* core = nullptr;
    // Answers nothing; the core's recording notification reports the stop.
    if (readWithCore(fe, r, result, "lineNum", line, core)) core->stopRecordingCall(line);
}

void startPlaybackRecordedCall(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "startPlaybackRecordedCall");
    int id = 0;
    VorlixCore* core = nullptr;
    if (!readWithCore(fe, r, result, "id", id, core)) return;
    const int worker = core->startPlaybackRecordedCall(id);
    // A negative worker number is passed through as the event's error code.
    if (worker < 0) notifyNotStarted(fe, false, id, worker);
}

void stopPlaybackRecordedCall(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    stopWorker(fe, params, result, "stopPlaybackRecordedCall");
}

void startTranscodingRecordedCall(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    static constexpr const char* kMethod = "startTranscodingRecordedCall";
    JSONParamReader r(params, result, kClass, &fe, kMethod);
    int id = 0;
    UniStr file;
    if (!r.requireInt("id", id) || !r.requireString("filepath", file)) return;
    // Names such as "", "..", "a/b" or "a\\b" are refused with the value as it was written.
    if (!ParamTextChecks::isPlainFileName(file.view())) {
        ParamTextChecks::refuseString(result, kClass, &fe, kMethod, "filepath", params);
        return;
    }
    VorlixCore* core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    // The folder's text ends with its separator.
    const UniStr target = UniStr(core->getPath(VorlixCore::PATH_RECORDINGS).c_str()) + file;
    // A folder text "rec/" and a file "a.mp4" give the target "rec/a.mp4".
    const int worker = core->startTranscodingRecordedCall(id, target);
    if (worker < 0) notifyNotStarted(fe, true, id, worker);
}

void stopTranscodingRecordedCall(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    stopWorker(fe, params, result, "stopTranscodingRecordedCall");
}

}  // namespace RecordingCommandsJSON
