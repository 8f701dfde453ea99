/*
 * Carries out the presentation and video-window commands for the front end. Each command reads its
 * parameters through a JSONParamReader bound to the result, and stops at the first parameter that
 * fails. showVideoComposer finds the main composer and, before showing or hiding it, registers or
 * drops a listener made by the factory the platform layer stores in an atomic slot. getPresEntries
 * and startPresentation both walk the core's application list under its lock: the first lists ids
 * and names, the second finds the entry to share. startPresentation picks a sharing mode from the
 * call's capabilities, lets an explicit "mode" word override it, and sets the share type before it
 * starts the share.
 */
#include "jsonapi/PresentationCommandsJSON.h"

#include <atomic>
#include <mutex>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "engine/core/ApplicationList.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/VorlixCoreJSONListener.h"
#include "media/VideoComposer.h"

namespace PresentationCommandsJSON {

namespace {

// Class word written into every parameter error these commands report.
constexpr const char* kClass = "VorlixCoreJSON";
// Name the media manager is asked for; with no composer of that name, showVideoComposer does
// nothing and answers nothing.
constexpr const char* kMainComposer = "VCOMP_MAIN";

// Stored by setVideoViewListenerFactory and loaded by followWindow, possibly on other threads.
// While it is null, showing the window makes no listener.
std::atomic<VideoViewListenerFactory> g_listenerFactory{nullptr};

// Field numbers of an application-list record.
constexpr int kFieldName = 0;
constexpr int kFieldId = 1;
// Bit 0 of this field's integer value marks full screen: a value of 3 gives true and 2 gives
// false.
constexpr int kFieldFullscreen = 4;

// Adopts the reference the core returns, so it is released when the UniRef goes. getPresEntries
// passes create as true and startPresentation passes false.
UniRef<ApplicationList> applicationList(VorlixCore& core, bool create) {
    return UniRef<ApplicationList>::adopt(core.getApplicationList(create));
}

// The mode the call and the configuration allow: H.239 when everything
// agrees, else video sharing over the main video channel, else none (0).
int availableMode(VorlixCore& core, int line) {
    const VorlixCfgParams cfg = core.getCfgParams();
    // All five checks must pass for H.239. A zero receive preference alone drops the call to video
    // sharing, even when the far end has H.239.
    if (cfg.enableH239 && cfg.useH239 && cfg.capClassesH239RxPreference != 0 && core.isH239Available(line) &&
        core.hasH239Capability(line))
        return VorlixApplication::SHARE_TYPE_H239;
    // Video sharing needs only video capability on the line.
    if (core.hasVideoCapability(line)) return VorlixApplication::SHARE_TYPE_VIDEOSHARE;
    return VorlixApplication::SHARE_TYPE_NONE;
}

// Registers the shown window's listener (one at most) or drops it. Shows
// and hides on two workers meet here one at a time, so a listener is never
// registered twice nor used after its release.
void followWindow(VorlixCoreJSON& fe, bool shown) {
    // One mutex for every call of this function, so show and hide run one at a time.
    static std::mutex slot;
    std::lock_guard<std::mutex> lock(slot);
    CoreEventPumpJSON* pump = fe.getEventPump();
    if (shown) {
        VideoViewListenerFactory factory = g_listenerFactory.load();
        // Nothing new is made when a listener is already held, no factory is installed or there is
        // no pump, so repeated shows keep the first listener.
        if (fe.getVideoViewListener() || !factory || !pump) return;
        if (VorlixCoreJSONListener* listener = factory()) {
            // When the front end refuses to hold it, the fresh reference from the factory is
            // released and never registered.
            if (fe.holdVideoViewListener(listener)) pump->registerListener(listener);
            else listener->release();
        }
    } else if (VorlixCoreJSONListener* listener = fe.takeVideoViewListener()) {
        // Unregistered before it is released, so the pump is not left holding a released listener.
        if (pump) pump->unregisterListener(listener);
        listener->release();
    }
}

}  // namespace

// Takes effect on the next show; a listener already held stays until the window is hidden.
void setVideoViewListenerFactory(VideoViewListenerFactory factory) { g_listenerFactory.store(factory); }

void showVideoComposer(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "showVideoComposer");
    bool shown = false;
    // Without a valid "shown", the command ends before any composer is looked up.
    if (!r.requireBool("shown", shown)) return;
    VorlixCore* core = fe.getCore();
    MediaManager* mm = core ? core->getMediaManager() : nullptr;
    // If the core, the media manager or the composer is missing, the command ends with an empty
    // result.
    UniRef<VideoComposer> composer = mm ? mm->findVideoComposer(UniStr(kMainComposer)) : nullptr;
    if (!composer) return;
    // The listener is followed before the composer changes visibility.
    followWindow(fe, shown);
    composer->show(shown);
}

void getPresEntries(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    VorlixCore* core = fe.getCore();
    // With no core or list, the answer has no "presEntries" member at all, not an empty array.
    if (!core) return;
    UniRef<ApplicationList> list = applicationList(*core, true);
    if (!list) return;
    JSON_array entries;
    // A snapshot under the list's lock: the refresh timer rebuilds it.
    list->lock();
    // The size is read after locking, so the loop bound matches the records it reads.
    const int n = list->size();
    for (int i = 0; i < n; ++i) {
        UniRef<UniRecord> record = UniRef<UniRecord>::adopt(list->getRecordAt(i));
        // Null records are skipped; the other entries keep list order.
        if (!record) continue;
        JSON_object entry;
        entry.set("id", record->getValueAt(kFieldId));
        entry.set("name", record->getValueAt(kFieldName));
        entries.append(entry);
    }
    list->unlock();
    // For two records the answer is [{"id":…,"name":…},{"id":…,"name":…}].
    result.set("presEntries", entries);
}

void startPresentation(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "startPresentation");
    int line = 0;
    UniStr entryId;
    // "lineNum" is read before "presEntryId"; the first failure ends the command.
    if (!r.requireInt("lineNum", line) || !r.requireString("presEntryId", entryId)) return;
    VorlixCore* core = fe.getCore();
    VorlixApplication* app = core ? core->getApplication() : nullptr;
    if (!core || !app) {
        result.set("error", "UNINITIALIZED");
        return;
    }
    // When no mode fits, a callNotification with VIDEO_H239_TX_FAILED is posted and nothing is
    // written to result. "mode" and the entry are never checked in that case.
    int mode = availableMode(*core, line);
    if (mode == VorlixApplication::SHARE_TYPE_NONE) {
        JSON_object details;
        details.set("lineNum", line);
        details.set("type", "VIDEO_H239_TX_FAILED");
        fe.postEvent("callNotification", details);
        return;
    }
    // A mode word chosen by the application wins over what is available;
    // the words compare exactly.
    if (const JSON_abstract* value = params.getValuePtrForKey("mode")) {
        UniStr modeWord;
        // An object or array given as "mode" is refused with its own text. Primitives go on to
        // requireString.
        if (value->getType() != JSON_abstract::JSONTYPE_PRIMITIVE) {
            VorlixCoreJSON::setWrongParameter(result, kClass, &fe, "startPresentation", "String", "mode",
                                              value->toString());
            return;
        }
        if (!r.requireString("mode", modeWord)) return;
        // Any other text leaves the available mode unchanged and is not an error.
        if (modeWord == "VideoSharing") mode = VorlixApplication::SHARE_TYPE_VIDEOSHARE;
        else if (modeWord == "H.239") mode = VorlixApplication::SHARE_TYPE_H239;
    }

    UniRef<ApplicationList> list = applicationList(*core, false);
    UniRef<UniRecord> entry;
    if (list) {
        list->lock();
        const int n = list->size();
        // Stops at the first record whose id field equals entryId.
        for (int i = 0; i < n && !entry; ++i) {
            UniRef<UniRecord> record = UniRef<UniRecord>::adopt(list->getRecordAt(i));
            if (record && record->getValueAt(kFieldId) == entryId) entry = record;
        }
        list->unlock();
    }
    if (!entry) {
        // Shown as the parameter was written, like every parameter error.
        const JSON_abstract* written = params.getValuePtrForKey("presEntryId");
        // Falls back to the parsed entryId if the written value cannot be found.
        VorlixCoreJSON::setWrongParameter(result, kClass, &fe, "startPresentation", "String", "presEntryId",
                                          written ? written->toString() : entryId);
        return;
    }
    const bool fullscreen = (entry->getValueAt(kFieldFullscreen).toInt() & 1) != 0;
    // The share type is set for the line before sharing starts.
    app->setApplicationShareType(line, mode, true);
    app->startSharingApplication(line, fullscreen, entryId, true, false);
    // Only video sharing posts STARTED from here; an H.239 start posts nothing in this command.
    if (mode == VorlixApplication::SHARE_TYPE_VIDEOSHARE) {
        JSON_object details;
        details.set("presEntryId", entryId);
        details.set("lineNum", line);
        details.set("status", "STARTED");
        fe.postEvent("presentationNotification", details);
    }
}

void stopPresentation(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "stopPresentation");
    int line = 0;
    if (!r.requireInt("lineNum", line)) return;
    VorlixCore* core = fe.getCore();
    VorlixApplication* app = core ? core->getApplication() : nullptr;
    if (!app) {
        result.set("error", "UNINITIALIZED");
        return;
    }
    // Keeps the line's current share type but passes false, then calls startSharingApplication
    // with no entry and no full screen.
    app->setApplicationShareType(line, app->getApplicationShareType(line), false);
    app->startSharingApplication(line, false, UniStr(), true, false);
}

void setUIInteractionEnabled(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "setUIInteractionEnabled");
    bool enable = true;
    if (!r.requireBool("enable", enable, JSONParamReader::BY_KIND)) return;
    VorlixCore* core = fe.getCore();
    // Ignored without an answer while the front end is quitting or the core is stopping or
    // stopped.
    if (!core || fe.isQuitting() || core->isStopping() || core->isStopped()) return;
    // The flag goes to the core's debug-strings switch.
    core->setDebugStringsEnabled(enable);
}

}  // namespace PresentationCommandsJSON
