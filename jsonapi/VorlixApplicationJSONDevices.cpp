// The JSON events of audio levels and mutes, device changes, settings,
// software update, recorded-call workers and external command lines, and
// the resource archive the engine asks for.
#include "base/streams/ArcHandler.h"
#include "base/json/JSON.h"
#include "base/config/UniCmdLine.h"
#include "jsonapi/VorlixApplicationJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

#include <string>

namespace {

// A signed 64-bit number (byte counts, negative status codes).
void setNumber(JSON_object& d, const char* key, int64_t value) {
    // The value goes in as its decimal text parsed into a primitive, so a 64-bit count keeps all
    // its digits: 5000000000 is written as 5000000000 and -3 as -3.
    JSON_primitive n;
    n.parse(std::to_string(value));
    d.set(key, n);
}

JSON_object one(const char* key, int value) {
    JSON_object d;
    d.set(key, value);
    return d;
}

JSON_object flag(const char* key, bool value) {
    JSON_object d;
    d.set(key, value);
    return d;
}

// The shared body of the three range events, each carrying the same three keys.
JSON_object range(int min, int max, int steps) {
    JSON_object d;
    d.set("min", min);
    d.set("max", max);
    d.set("steps", steps);
    return d;
}

JSON_object notification(const char* word) {
    JSON_object d;
    d.set("notification", word);
    return d;
}

// The update callback's first argument is either a status code (zero or negative) or a byte count.
// Any value outside the table counts as progress: 0 gives STARTED, -2 gives FAILED, and 4096 or -7
// give IN_PROGRESS.
const char* updateStatus(int64_t value) {
    switch (value) {
        case 0: return "STARTED";
        case -1: return "DOWNLOAD_COMPLETED";
        case -2: return "FAILED";
        case -3: return "STOPPED_BY_USER";
        default: return "IN_PROGRESS";
    }
}

}  // namespace

// ---- audio

void VorlixApplicationJSON::onMicSignalPower(int power) {
    m_frontEnd->postEvent("micSignalPowerNotification", one("power", power));
}

void VorlixApplicationJSON::onMicLevel(int level) { m_frontEnd->postEvent("micLevelNotification", one("level", level)); }

void VorlixApplicationJSON::onMicMuted(bool muted) {
    m_frontEnd->postEvent("micMutedNotification", flag("micMuted", muted));
}

void VorlixApplicationJSON::onSpeakerMuted(bool muted) {
    m_frontEnd->postEvent("speakerMutedNotification", flag("speakerMuted", muted));
}

void VorlixApplicationJSON::onSpeakerLevel(int level) {
    m_frontEnd->postEvent("speakerLevelNotification", one("level", level));
}

void VorlixApplicationJSON::onMicBoost(int level) { m_frontEnd->postEvent("micBoostNotification", one("level", level)); }

void VorlixApplicationJSON::onMicLevelRange(int min, int max, int steps) {
    m_frontEnd->postEvent("onMicLevelRangeNotification", range(min, max, steps));
}

void VorlixApplicationJSON::onSpeakerLevelRange(int min, int max, int steps) {
    m_frontEnd->postEvent("onSpeakerLevelRangeNotification", range(min, max, steps));
}

void VorlixApplicationJSON::onMicBoostRange(int min, int max, int steps) {
    m_frontEnd->postEvent("onMicBoostRangeNotification", range(min, max, steps));
}

// ---- devices and settings

void VorlixApplicationJSON::onDevicesChanged(int flags) {
    // One empty details object serves every device event this call posts.
    const JSON_object none;
    if (flags & 0x01) m_frontEnd->postEvent("audioCaptureDevicesChangedNotification", none);
    if (flags & 0x02) m_frontEnd->postEvent("audioPlaybackDevicesChangedNotification", none);
    // Two bits share the video event: flags 0x04, 0x08 or 0x0C each give exactly one
    // videoDevicesChangedNotification.
    if (flags & 0x0C) m_frontEnd->postEvent("videoDevicesChangedNotification", none);
    if (flags & 0x40) m_frontEnd->postEvent("flasherDevicesChangedNotification", none);
    // Networks are not a plain event. They are sent last, as the full interface list built by the
    // front end.
    if (flags & 0x20) m_frontEnd->notifyNetworks();
}

void VorlixApplicationJSON::onCoreSettingsAvailable() {
    m_frontEnd->postEvent("coreSettingsNotification", notification("available"));
}

void VorlixApplicationJSON::onCoreSettingsUpdated() {
    m_frontEnd->postEvent("coreSettingsNotification", notification("updated"));
}

// ---- software update

void VorlixApplicationJSON::onUpdateProgress(int64_t downloadedOrStatus, int64_t total) {
    JSON_object d;
    // Status and downloaded both come from the same argument, so a status call such as -1 also
    // reports "downloaded": -1.
    d.set("status", updateStatus(downloadedOrStatus));
    setNumber(d, "total", total);
    setNumber(d, "downloaded", downloadedOrStatus);
    m_frontEnd->postEvent("softwareUpdateProgress", d);
}

void VorlixApplicationJSON::onUpdateReady(const UniStr& updateFilePath) {
    JSON_object d;
    d.set("updateFilePath", updateFilePath);
    m_frontEnd->postEvent("onSoftwareUpdateReady", d);
}

// ---- recorded-call workers

void VorlixApplicationJSON::setRecordedCallWorkerFinder(RecordedCallWorkerFinder finder) {
    // The lock guards the finder against a swap while a notification on another thread copies it.
    std::lock_guard<std::mutex> g(m_finderLock);
    m_workerFinder = std::move(finder);
}

const char* VorlixApplicationJSON::getRecordedCallWorkerErrorText(int code) {
    switch (code) {
        case -5: return "Worker was aborted";
        case -4: return "Unknown worker error";
        case -3: return "Worker writing error";
        case -2: return "Worker reading error";
        case -1: return "Error initializing worker";
        default: return "N/A";
    }
}

void VorlixApplicationJSON::onRecordedCallWorkerStatus(int workerId, int status, int64_t value, int64_t total) {
    // The finder is copied under the lock and called outside it. A slow finder, or one that
    // installs a new finder, then never holds or retakes m_finderLock.
    RecordedCallWorkerFinder finder;
    {
        std::lock_guard<std::mutex> g(m_finderLock);
        finder = m_workerFinder;
    }
    RecordedCallWorkerFacts worker;
    // With no finder set, or with an id the finder does not know, no event is posted.
    if (!finder || !finder(workerId, worker)) return;

    // These are the defaults for status 4, 5 and any unknown status: COMPLETED, 0 percent, no
    // error.
    const char* word = "COMPLETED";
    int percent = 0;
    int64_t error = 0;
    switch (status) {
        case 1: word = "STARTED"; break;
        // Status 2 is progress. A value of 250 of total 1000 gives 25, and 999 of 1000 gives 99
        // because the cast truncates.
        case 2:
            word = "STARTED";
            // A worker that knows no total has done nothing measurable yet.
            if (total > 0) percent = static_cast<int>(static_cast<double>(value) / static_cast<double>(total) * 100);
            break;
        // The comma operator sets both the word and percent 100 in one statement.
        case 3: word = "STOPPED", percent = 100; break;
        // Status 4 carries an error code in value and keeps the word COMPLETED. For example, -3
        // becomes "Worker writing error".
        case 4: error = value; break;
        case 5: percent = 100; break;
        default: break;
    }
    JSON_object d;
    setNumber(d, "id", worker.recordedCallId);
    d.set("status", word);
    d.set("percentageCompleted", percent);
    // errorMsg appears only for a nonzero code. Codes outside -5 to -1 read "N/A".
    if (error != 0) d.set("errorMsg", getRecordedCallWorkerErrorText(static_cast<int>(error)));
    // The kind of work the finder reported picks the event name. The body is the same for both
    // kinds.
    m_frontEnd->postEvent(worker.transcoding ? "transcodingRecordedCallNotification" : "playbackRecordedCallNotification",
                          d);
}

// ---- command line

void VorlixApplicationJSON::appendCommandLine(const UniCmdLine& options, JSON_array& out) {
    // Walks every option the parser knows and keeps only those it marked as seen, so the output
    // follows the option table, not the order of the text.
    for (int i = 0; i < options.size(); ++i) {
        const UniCmdLine::Option* option = options.getOptionAt(i);
        if (!option || !option->isSeen()) continue;
        JSON_array params;
        for (int k = 0; k < option->getParamCount(); ++k) params.append(option->getParam(k));
        // An option with no name holds the words before any option and is appended as a bare
        // array. Named options become {name: [params]}.
        if (option->getName().isEmpty()) {
            out.append(params);
        } else {
            JSON_object named;
            named.set(option->getName().c_str(), params);
            out.append(named);
        }
    }
}

void VorlixApplicationJSON::onExternalCommandLine(const UniStr& commandLine) {
    // A fresh parser for each call, so nothing seen in an earlier command line carries over.
    UniCmdLine parser;
    parser.parse(commandLine);
    JSON_array result;
    appendCommandLine(parser, result);
    JSON_object d;
    d.set("commandLine", result);
    m_frontEnd->postEvent("externalCommandLineNotification", d);
}

// ---- resources

ArcHandler* VorlixApplicationJSON::getResourceArchive() { return m_frontEnd->getArcHandler(); }
