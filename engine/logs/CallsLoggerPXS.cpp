// The calls log's requests to the PXS and its server load: entries saved,
// deleted and loaded one by one or all at once. A "load all" answer
// carries one JSON array per entry whose length depends on the version.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "engine/logs/CallsLogger.h"
#include "engine/pxs/PXSApiVersion.h"
#include "engine/pxs/PXSRequest.h"
#include "engine/core/VorlixCore.h"
#include "net/http/HttpAction.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

// A compact date ("YYYYMMDDhhmmss" with optional milliseconds).
UniDate compactDate(const UniStr& text) {
    // A compact text without a millisecond part leaves the millisecond negative, so it is set to
    // 0.
    UniDate date(text, UniDate::FORMAT_COMPACT);
    if (date.getMillisecond() < 0) date.setMillisecond(0);
    return date;
}

// The entry's key from a server index: its integer value when not 0.
void takeServerIndex(LogLine& entry, const UniStr& index) {
    // The server index is always stored, but the key changes only when strtoll reads a non-zero
    // number: "42" gives key 42, "17x" gives 17, and "0" or "abc" leave the key as it was.
    entry.setServerIndex(index);
    const int64_t key = std::strtoll(index.c_str(), nullptr, 10);
    if (key != 0) entry.setKey(key);
}

// key is the entry's server index and value its JSON array. Position 0 must hold the version that
// the request asked for. The index is taken before parsing, so an entry that fails still carries
// it.
bool readHistoryArray(UniLogger* logger, int code, const UniStr& key, const UniStr& value,
                      LogLine& entry, UniStr& error) {
    takeServerIndex(entry, key);
    PXSArrayReader r(logger, key, value, error);
    if (!r.isArray("Error parsing callHistory entry: wrong data [%s:%s]")) return false;
    UniStr version, start, end, duration, party, type, startStamp, endStamp;
    if (!r.string(0, version, "Error parsing callHistory entry: can't find API version at 0 [%s:%s]")) return false;
    if (apiVersionFromText(version) != code)
        return r.fail("Error parsing callHistory entry: wrong API version [%s]", version);
    // Code 2 and above reads all eight positions. Below 2, positions 3, 6 and 7 are skipped, so
    // for code 0 only 1, 2, 4 and 5 are read and the duration and timestamps stay empty.
    const bool full = code >= 2;
    const bool ok =
        r.string(1, start, "Error parsing callHistory entry: can't find startDate at 1 [%s:%s]") &&
        r.string(2, end, "Error parsing callHistory entry: can't find endDate at 2 [%s:%s]") &&
        (!full || r.string(3, duration, "Error parsing callHistory entry: can't find duration at 3 [%s:%s]")) &&
        r.string(4, party, "Error parsing callHistory entry: can't find remoteParty at 4 [%s:%s]") &&
        r.string(5, type, "Error parsing callHistory entry: can't find callType at 5 [%s:%s]") &&
        (!full || r.string(6, startStamp, "Error parsing callHistory entry: can't find startTimestamp at 6 [%s:%s]")) &&
        (!full || r.string(7, endStamp, "Error parsing callHistory entry: can't find endTimestamp at 7 [%s:%s]"));
    if (!ok) return false;
    entry.setStartDate(compactDate(start));
    entry.setEndDate(compactDate(end));
    entry.setDurationText(duration);
    entry.setRemoteParty(party, TLC_PROTOCOL_SIP);
    // atoi gives 0 for a call type that is not a number.
    entry.setCallType(std::atoi(type.c_str()));
    entry.setStartTimestamp(startStamp);
    entry.setEndTimestamp(endStamp);
    return true;
}

}  // namespace

// The duration is sent in whole seconds, and only when both dates are valid; otherwise it is 0.
// For example, getDays 1 and getSeconds 30 give 86430. An invalid end date is sent as an empty
// text, while the start date is always formatted. The server's answer index comes back in index.
bool CallsLogger::callHistorySave(LogLine* entry, UniStr& index, UniStr& error) {
    if (!entry) return false;
    const UniDate start = entry->getStartDate();
    const UniDate end = entry->getEndDate();
    int64_t seconds = 0;
    if (start.isValid() && end.isValid()) {
        const UniTimeSpan span = entry->getDuration();
        seconds = static_cast<int64_t>(span.getDays()) * 86400 + span.getSeconds();
    }
    PXSRequest request(m_core, "callHistorySave");
    request.add("startDate", start.format("%Y%m%d%H%M%S"));
    request.add("endDate", end.isValid() ? end.format("%Y%m%d%H%M%S") : UniStr());
    request.add("duration", std::to_string(seconds).c_str());
    request.add("remoteParty", entry->getRemoteParty());
    request.add("callType", std::to_string(entry->getCallType()).c_str());
    return request.send(index, error);
}

bool CallsLogger::callHistoryDelete(const UniStr& index, UniStr& error) {
    PXSRequest request(m_core, "callHistoryDelete");
    // The copy lets send work on its own index text while the caller's index stays const.
    UniStr sent = index;
    return request.send(sent, error) || error == kNoIndexInAnswer;
}

bool CallsLogger::callHistoryDeleteAll(UniStr& error) {
    PXSRequest request(m_core, "callHistoryDeleteAll");
    return request.send(error);
}

// A failing entry stops the pass with false, and any entries parsed before it stay in the table.
// Entries go in through tableAdd, so the load itself sends nothing back to the server.
bool CallsLogger::callHistoryLoadAll(UniStr& error) {
    // A v1.1 client reads the v1.0 layout: the server's v1.1 arrays differ.
    int code = m_core->getClientApiVersion();
    // For example, a client at code 1 both asks for and parses the code 0 layout.
    if (code == 1) code = 0;
    PXSRequest request(m_core, "callHistoryLoadAll");
    request.add("version", apiVersionName(code));
    if (!request.send(error)) return false;
    for (const auto& [key, value] : answerEntries(request.answer())) {
        UniRef<LogLine> entry(new LogLine(m_core));
        if (!readHistoryArray(m_logger, code, key, value, *entry, error)) return false;
        tableAdd(entry.get());
    }
    return true;
}

bool CallsLogger::callHistoryGetIndexes(UniStr& indexes, UniStr& error) {
    PXSRequest request(m_core, "callHistoryGetIndexes");
    if (!request.send(error)) return false;
    // The raw "indexes" text is returned as it is; splitIndexes cuts it up in loadFromServer.
    indexes = request.answer().getValue("indexes");
    return true;
}

// Only the start and end dates, the remote party and the call type are read, so duration and
// timestamps stay unset. The server index is stored from whatever send left in index, even when
// the request fails.
bool CallsLogger::callHistoryLoad(LogLine* entry, const UniStr& sent, UniStr& error, HttpAction* shared) {
    if (!entry) return false;
    PXSRequest request(m_core, "callHistoryLoad", shared);
    UniStr index = sent;
    const bool ok = request.send(index, error);
    takeServerIndex(*entry, index);
    if (!ok) return false;
    const HttpActionResult& a = request.answer();
    entry->setStartDate(compactDate(a.getValue("startDate")));
    entry->setEndDate(compactDate(a.getValue("endDate")));
    entry->setRemoteParty(a.getValue("remoteParty"), TLC_PROTOCOL_SIP);
    entry->setCallType(std::atoi(a.getValue("callType").c_str()));
    return true;
}

// "Load all" is tried first and reports progress once, as size of size. If it fails, the entries
// are loaded one index at a time over one shared connection. A single failed entry is logged and
// skipped, and the result is still true. Only a failure to get the indexes gives false, with
// progress -1 of -1.
bool CallsLogger::loadFromServer() {
    // Oldest first, whichever way the entries came: a "load all" answer
    // lists them in no particular order, and the entry limit pushes out
    // the first.
    auto sortByStart = [this] {
        setSortField("start_date", true);
        sort();
    };
    removeAll();
    UniStr error;
    if (callHistoryLoadAll(error)) {
        sortByStart();
        tellProgress(size(), size());
        return true;
    }
    m_logger->info("Cannot get load all log lines via the client API: %s", error.c_str());
    // This drops any entries that a partly read "load all" answer had already added.
    removeAll();
    UniStr indexes;
    if (!callHistoryGetIndexes(indexes, error)) {
        tellProgress(-1, -1);
        return false;
    }
    const std::vector<UniStr> list = splitIndexes(indexes);
    const int n = static_cast<int>(list.size());
    if (n > 0) {
        // With n = 3, progress is reported as 0/3, then 1/3, 2/3 and 3/3, each before its entry
        // loads. With no indexes, nothing is reported and the empty table is only sorted.
        tellProgress(0, n);
        std::unique_ptr<HttpAction> shared = PXSRequest::makeShared();
        for (int i = 1; i <= n; ++i) {
            tellProgress(i, n);
            UniRef<LogLine> entry(new LogLine(m_core));
            if (callHistoryLoad(entry.get(), list[i - 1], error, shared.get()))
                tableAdd(entry.get());
            else
                m_logger->error("Error loading call history line %d of %d [server index: %s] from server [Error: %s]",
                                i, n, list[i - 1].c_str(), error.c_str());
        }
    }
    sortByStart();
    return true;
}
