/*
 * Keeps the call history as a table of LogLine records keyed by a 64-bit number, in one of two
 * modes: local, where every change rewrites a tab-separated file, or server, where each change is
 * sent to the server first and the table changes only when the server accepts it. The plain add,
 * replace and remove methods and the UniRecord entry points follow that rule, while the Pushed
 * variants apply changes that come from elsewhere without contacting the server. Every public
 * method takes m_mutex and acts only once the state is STATE_LOADED, with the exceptions noted
 * below. Table changes reach the listener and then saveFile.
 */
#include "engine/logs/CallsLogger.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "engine/addressbook/StoreFile.h"

using Guard = UniLockGuard<UniMutex>;

using StoreFile::trimBlanks;

namespace {

// Writes "year-month-day hour:minute:second" followed by a tab, so the two dates and the fields
// after them stay tab-separated.
void appendDate(std::string& out, const UniDate& d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d\t", d.getYear(), d.getMonth(), d.getDay(),
                  d.getHour(), d.getMinute(), d.getSecond());
    out += buf;
}

// "2026-12-14 05:07:09": the numbers between "-", blanks and ":"; a
// missing one reads as 0.
UniDate parseDate(std::string_view text) {
    // Up to six numbers are kept in the order year, month, day, hour, minute, second, and any
    // further text is ignored. A piece that is not a number reads as 0 through atoi.
    int fields[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    size_t i = 0;
    while (i < text.size() && n < 6) {
        while (i < text.size() && (text[i] == '-' || text[i] == ' ' || text[i] == ':')) ++i;
        const size_t begin = i;
        while (i < text.size() && text[i] != '-' && text[i] != ' ' && text[i] != ':') ++i;
        if (i > begin) fields[n++] = std::atoi(std::string(text.substr(begin, i - begin)).c_str());
    }
    return UniDate(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], 0, -1, 0, UniDate::FORMAT_FIXED);
}

}  // namespace

// The name given to SyncedStore is "CallsLogger".
CallsLogger::CallsLogger(VorlixCore* core, const UniStr& logFile) : SyncedStore(core, logFile, "CallsLogger") {}

// Stops the loader before the table and its members are destroyed.
CallsLogger::~CallsLogger() { stopLoader(); }

// Goes straight to the base table and skips this class's addRecord override, which would contact
// the server.
bool CallsLogger::tableAdd(LogLine* entry) { return UniTableINT64_T::addRecord(entry); }

bool CallsLogger::tableReplace(LogLine* oldEntry, LogLine* newEntry) {
    return UniTableINT64_T::replaceRecord(oldEntry, newEntry);
}

bool CallsLogger::tableRemove(LogLine* entry) { return UniTableINT64_T::removeRecord(entry); }

bool CallsLogger::add(LogLine* entry) {
    if (!entry) return false;
    Guard g(m_mutex);
    if (m_state != STATE_LOADED) return false;
    // An entry that already has a server index counts as stored on the server, so it is refused
    // here rather than saved twice.
    if (m_mode == MODE_SERVER) {
        if (!entry->getServerIndex().isEmpty()) return false;
        entry->setServerIndex(UniStr("-1"));
        UniStr index = entry->getServerIndex();
        UniStr error;
        // The index is passed in and read back out, and on success it holds the value that becomes
        // the entry's key.
        const bool saved = callHistorySave(entry, index, error);
        if (!saved) {
            m_logger->error("Cannot save log line \"%s\" to server: %s.", entry->getServerIndex().c_str(),
                            error.c_str());
            index = UniStr();
        }
        entry->setServerIndex(index);
        // A nonzero index becomes the key. For example, "1234" gives key 1234, while an index
        // cleared by a failed save parses to 0 and leaves the key unchanged.
        if (const int64_t key = index.toINT64_T()) entry->setKey(key);
        if (!saved) return false;
    } else if (m_mode != MODE_LOCAL) {
        return false;
    }
    if (!tableAdd(entry)) return false;
    // Past kMaxEntries the oldest record is dropped from the base table directly, which neither
    // deletes it on the server nor tells the listener.
    if (static_cast<int>(m_records.size()) > kMaxEntries) UniTableINT64_T::removeRecord(m_records.front());
    if (m_listener) m_listener->onEntryAdded(entry);
    // In server mode saveFile writes nothing and returns true.
    return saveFile();
}

bool CallsLogger::replace(LogLine* oldEntry, LogLine* newEntry) {
    if (!oldEntry || !newEntry) return false;
    Guard g(m_mutex);
    // Replacing an entry is possible only in server mode, and the new entry takes over the old
    // entry's server index and key.
    if (m_state != STATE_LOADED || m_mode != MODE_SERVER) return false;
    newEntry->setServerIndex(oldEntry->getServerIndex());
    UniStr index = newEntry->getServerIndex();
    if (index.isEmpty()) return false;
    UniStr error;
    // The table follows the server: a refused change leaves the old entry.
    if (!callHistorySave(newEntry, index, error)) return false;
    newEntry->setKey(oldEntry->getKey());
    if (!tableReplace(oldEntry, newEntry)) return false;
    if (m_listener) m_listener->onEntryUpdated(newEntry);
    // The result of the save is ignored because the server has already accepted the change.
    saveFile();
    return true;
}

bool CallsLogger::remove(LogLine* entry) {
    if (!entry) return false;
    Guard g(m_mutex);
    if (m_state != STATE_LOADED) return false;
    if (m_mode == MODE_SERVER) {
        UniStr index = entry->getServerIndex();
        if (index.isEmpty()) return false;
        UniStr error;
        if (!callHistoryDelete(index, error)) {
            m_logger->error("Failed to delete LogLine %s. PXS Error: %s.", entry->getServerIndex().c_str(),
                            error.c_str());
            return false;
        }
    } else if (m_mode != MODE_LOCAL) {
        return false;
    }
    // In local mode the entry is simply taken out, and the file is then rewritten.
    return takeOut(entry);
}

bool CallsLogger::takeOut(LogLine* entry) {
    // The table's reference may be the last: keep the entry for the
    // listener.
    UniRef<LogLine> hold = UniRef<LogLine>::retain(entry);
    if (!tableRemove(entry)) return false;
    if (m_listener) m_listener->onEntryRemoved(entry);
    return saveFile();
}

bool CallsLogger::removeAll() {
    Guard g(m_mutex);
    // The server is asked only when loaded; during loading the table is emptied locally.
    const bool onServer = m_state == STATE_LOADED && m_mode == MODE_SERVER;
    bool bulkDeleted = false;
    if (onServer) {
        UniStr error;
        bulkDeleted = callHistoryDeleteAll(error);
        if (!bulkDeleted)
            m_logger->info("Cannot remove all log lines via the client API: %s; falling back to single remove API",
                           error.c_str());
    }
    if (m_state == STATE_NOT_LOADED) return false;
    bool lastDeleted = true;
    while (!m_records.empty()) {
        auto* entry = static_cast<LogLine*>(m_records.front());
        // When the bulk delete failed, entries are deleted one at a time. The first refusal stops
        // the loop and leaves that entry and those after it in the table. An entry without a
        // server index is dropped locally only.
        if (onServer && !bulkDeleted) {
            UniStr index = entry->getServerIndex();
            if (!index.isEmpty()) {
                UniStr error;
                lastDeleted = callHistoryDelete(index, error);
                if (!lastDeleted) {
                    m_logger->error("Failed to delete call log line from server, error returned by server \"%s\".",
                                    error.c_str());
                    break;
                }
            }
        }
        tableRemove(entry);
    }
    // While loading, neither the listener nor the file is touched.
    if (m_state == STATE_LOADING) return lastDeleted;
    if (m_listener) m_listener->onAllEntriesRemoved();
    const bool saved = saveFile();
    return lastDeleted && saved;
}

// Pushed changes come from the server's side, so they are applied to the table in either mode
// without being sent back.
bool CallsLogger::addPushed(LogLine* entry) {
    if (!entry) return false;
    Guard g(m_mutex);
    if (m_state != STATE_LOADED || !tableAdd(entry)) return false;
    if (m_listener) m_listener->onEntryAdded(entry);
    return saveFile();
}

bool CallsLogger::replacePushed(LogLine* oldEntry, LogLine* newEntry) {
    if (!oldEntry || !newEntry) return false;
    Guard g(m_mutex);
    if (m_state != STATE_LOADED) return false;
    newEntry->setKey(oldEntry->getKey());
    if (!tableReplace(oldEntry, newEntry)) return false;
    if (m_listener) m_listener->onEntryUpdated(newEntry);
    return saveFile();
}

bool CallsLogger::removePushed(LogLine* entry) {
    if (!entry) return false;
    Guard g(m_mutex);
    // During loading, the entry is removed quietly and the call reports success whether or not the
    // entry was found.
    if (m_state == STATE_LOADING) {
        tableRemove(entry);
        return true;
    }
    return m_state == STATE_LOADED && takeOut(entry);
}

bool CallsLogger::addRecord(UniRecord* record) {
    // A record that is not a LogLine is refused.
    auto* entry = dynamic_cast<LogLine*>(record);
    return entry && add(entry);
}

bool CallsLogger::replaceRecord(UniRecord* oldRecord, UniRecord* newRecord) {
    auto* oldEntry = dynamic_cast<LogLine*>(oldRecord);
    auto* newEntry = dynamic_cast<LogLine*>(newRecord);
    return oldEntry && newEntry && replace(oldEntry, newEntry);
}

bool CallsLogger::removeRecord(UniRecord* record) {
    auto* entry = dynamic_cast<LogLine*>(record);
    return entry && remove(entry);
}

bool CallsLogger::saveFile() {
    Guard g(m_mutex);
    // Only local mode writes a file; the other modes report success without writing.
    if (m_mode != MODE_LOCAL) return true;
    m_logger->info("Saving calls log to file \"%s\".", m_path.c_str());
    if (m_path.isEmpty()) {
        m_logger->error("Cannot save calls log, invalid filename \"%s\".", m_path.c_str());
        return false;
    }
    std::string text;
    text.reserve(m_records.size() * 96);
    // Each record becomes one CRLF-ended line of start date, end date, remote party, call type and
    // app call id, separated by tabs.
    for (const UniRecord* r : m_records) {
        const auto* entry = static_cast<const LogLine*>(r);
        appendDate(text, entry->getStartDate());
        appendDate(text, entry->getEndDate());
        StoreFile::appendValue(text, entry->getRemoteParty().view());
        text += '\t';
        text += std::to_string(entry->getCallType());
        text += '\t';
        StoreFile::appendValue(text, entry->getAppCallId().view());
        text += "\r\n";
    }
    if (!StoreFile::writeWhole(m_path.c_str(), text)) {
        m_logger->error("Error writing to file \"%s\".", m_path.c_str());
        return false;
    }
    return true;
}

bool CallsLogger::loadFile() {
    Guard g(m_mutex);
    m_logger->info("Loading calls log from file \"%s\".", m_path.c_str());
    if (m_path.isEmpty()) {
        m_logger->error("Cannot load calls log, invalid filename \"%s\".", m_path.c_str());
        return false;
    }
    // Empty lines are counted too, so warnings give the line's number in the file.
    int lineNumber = 0;
    return StoreFile::readLines(m_path.c_str(), kMaxLine, [&](std::string_view line) {
        ++lineNumber;
        if (line.empty()) return;
        const std::vector<std::string_view> pieces = StoreFile::splitTabs(line);
        // At least four fields are required (both dates, the remote party and the type), and the
        // app call id is optional.
        if (pieces.size() <= 3) {
            m_logger->warn("Calls log file is corrupted at line %d: \"%s\"", lineNumber, std::string(line).c_str());
            return;
        }
        UniRef<LogLine> entry(new LogLine(m_core));
        entry->setStartDate(parseDate(trimBlanks(pieces[0])));
        entry->setEndDate(parseDate(trimBlanks(pieces[1])));
        entry->setRemoteParty(UniStr(trimBlanks(pieces[2])), 0);
        const int type = std::atoi(std::string(trimBlanks(pieces[3])).c_str());
        // A type outside the range from incoming to missed leaves the LogLine's own default.
        if (type >= LogLine::CALL_TYPE_INCOMING && type <= LogLine::CALL_TYPE_MISSED) entry->setCallType(type);
        if (pieces.size() > 4) entry->setAppCallId(UniStr(trimBlanks(pieces[4])));
        // Loaded records go into the base table directly, with no listener call, no save and no
        // kMaxEntries limit.
        tableAdd(entry.get());
    });
}
