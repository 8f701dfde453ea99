/*
 * Implements the front-end commands that act on the core: copying translation pairs into and out
 * of its table, posting application notices for window position and quit, and reading or writing a
 * call's video encoder parameters. Each handler receives the front end, the request's params
 * object and the result object it fills. Notices go out through the front end's postEvent as
 * "applicationNotification" events. Both encoder commands share one helper that resolves the call
 * and stream from a packed number, and the write path waits briefly after applying values so that
 * the read-back shows them.
 */
#include "jsonapi/ControlCommandsJSON.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/json/JSON.h"
#include "base/containers/UniMap.h"
#include "base/containers/UniStrArray.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/video/VideoEncoder.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/JsonNameTables.h"
#include "jsonapi/ParamTextChecks.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace ControlCommandsJSON {

namespace {

constexpr const char* kClass = "VorlixCoreJSON";

// The encoder stage applies new parameters within two frames.
constexpr double kSettleFrames = 2.0;
// Used when the frame rate is not positive or the two-frame wait rounds below 1 ms; 30 fps gives
// 66 ms, while 0 fps or more than 2000 fps gives this value.
constexpr int kSettleFallbackMs = 250;

void uninitialized(JSON_object& result) { result.set("error", "UNINITIALIZED"); }

// With no value the details are just {"notification":word}; "value" is added only when a pointer
// is passed.
void notice(VorlixCoreJSON& fe, const char* word, const UniStr* value = nullptr) {
    JSON_object d;
    d.set("notification", word);
    if (value) d.set("value", *value);
    fe.postEvent("applicationNotification", d);
}

// A member's text: a string's content, the JSON text of anything else.
UniStr memberText(const JSON_abstract& value) {
    // A string primitive yields its content; anything else, or a primitive whose getString fails,
    // yields its JSON text instead.
    UniStr text;
    if (value.getType() == JSON_abstract::JSONTYPE_PRIMITIVE &&
        static_cast<const JSON_primitive&>(value).getString(text))
        return text;
    return value.toString();
}

void encoderParameters(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result, bool write) {
    const JSON_abstract* e = params.getValuePtrForKey("encoder", JSON_abstract::JSONTYPE_PRIMITIVE);
    UniStr text;
    // A missing or non-string "encoder" returns before anything is written to result.
    if (!e || !static_cast<const JSON_primitive*>(e)->getString(text)) return;
    const long selector = std::strtol(text.c_str(), nullptr, 10);
    const JSON_object* values =
        static_cast<const JSON_object*>(params.getValuePtrForKey("params", JSON_abstract::JSONTYPE_OBJECT));

    VorlixCore* core = fe.getCore();
    // With no core or no call, handler stays empty and the answer is exclusiveControl false.
    UniRef<CallHandler> call = core ? core->getCallHandler(static_cast<int>(selector >> 1)) : nullptr;
    UniRef<MediumHandler> handler;
    if (call) handler = (selector & 1) ? call->getMediumHandlerH239() : call->getMediumHandlerV();
    // Only a video medium handler has an encoder, so any other handler type is answered like a
    // missing one.
    auto* video = dynamic_cast<MediumHandlerV*>(handler.get());
    if (!video) {
        result.set("exclusiveControl", false);
        return;
    }
    // Only the write sets the flag; the read reports it as it stands.
    if (write) video->setExclusiveControl(true);
    result.set("exclusiveControl", video->isExclusiveControl());
    UniRef<VideoEncoder> stage = video->getEncoder();
    // Without an encoder stage the answer carries exclusiveControl alone.
    if (!stage) return;
    // A write without a "params" object only takes exclusive control and reads back.
    if (write && values) {
        stage->setParametersJSON(*values);
        const double fps = stage->getFrameRate();
        int waitMs = fps > 0 ? static_cast<int>(kSettleFrames * 1000.0 / fps) : 0;
        if (waitMs < 1) waitMs = kSettleFallbackMs;
        // Blocks the thread running the command, so the values read back below are those the stage
        // has applied.
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
    stage->getParametersJSON(result);
}

}  // namespace

void setCoreTranslations(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "setCoreTranslations");
    const JSON_object* translations = nullptr;
    // A missing or non-object "translations" stops here, before the core is checked.
    if (!r.requireObject("translations", translations)) return;
    VorlixCore* core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    UniMapStrStr& table = core->getTranslations();
    const UniStrArray names = translations->keys();
    // One lock spans every put, so a concurrent getCoreTranslations sees either none or all of
    // this batch. Keys not named in the request keep their entries.
    table.lock();
    for (int i = 0; i < names.size(); ++i)
        if (const JSON_abstract* v = translations->getValuePtrForKey(names.get(i)))
            table.put(names.get(i), memberText(*v));
    table.unlock();
    result.set("returnValue", true);
    // Sent after the unlock, so listeners that react by reading the table do not wait on it.
    notice(fe, "coreTranslationsChanged");
}

void getCoreTranslations(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    VorlixCore* core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    UniMapStrStr& table = core->getTranslations();
    JSON_object translations;
    table.lock();
    // Copied under the lock, so the answer is one consistent snapshot of the table.
    for (int i = 0; i < table.size(); ++i) translations.set(table.getKeyAt(i), table.getValueAt(i));
    table.unlock();
    result.set("translations", translations);
    result.set("returnValue", true);
}

void setAppGuiPosition(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    static constexpr const char* kMethod = "setAppGuiPosition";
    JSONParamReader r(params, result, kClass, &fe, kMethod);
    UniStr position("FRONT");
    // Refused only when a value is present and is not a word in the position table. Otherwise the
    // notice carries that word, or "FRONT" when absent. No returnValue is set.
    if (r.optionalString("guiPosition", position, false, JSONParamReader::BY_KIND) &&
        JsonNameTables::wordToValue(JsonNameTables::appGuiPositions(), position.view(),
                                    JsonNameTables::kUnknownAppGuiPosition) == JsonNameTables::kUnknownAppGuiPosition) {
        ParamTextChecks::refuseString(result, kClass, &fe, kMethod, "guiPosition", params);
        return;
    }
    notice(fe, "guiPositionChanged", &position);
}

void quit(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    // Posted before uninit, so the notice is queued ahead of the response.
    notice(fe, "quitting");
    if (VorlixCore* core = fe.getCore()) core->uninit();
    result.set("returnValue", true);
}

void setEncoderParameters(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    encoderParameters(fe, params, result, true);
}

void getEncoderParameters(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    encoderParameters(fe, params, result, false);
}

}  // namespace ControlCommandsJSON
