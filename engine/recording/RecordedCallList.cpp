#include "engine/recording/RecordedCallList.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/system/UniFile.h"
#include "base/containers/UniStrArray.h"
#include "base/threads/UniThread.h"
#include "engine/calls/CallHandler.h"
#include "engine/calls/LineController.h"
#include "engine/calls/LinesManager.h"
#include "engine/recording/RecordedCall.h"
#include "engine/core/VorlixCore.h"

namespace {

using Guard = UniLockGuard<UniMutex>;

bool endsWith(const char* name, const char* suffix) {
    const size_t n = std::strlen(name);
    const size_t s = std::strlen(suffix);
    return n >= s && std::memcmp(name + n - s, suffix, s) == 0;
}

}  // namespace

// The loader thread is created here but only started by the first loadAsync.
RecordedCallList::RecordedCallList(VorlixCore* core, int pathType)
    : m_core(core), m_pathType(pathType), m_thread(new UniThread(this, UniThread::PRIORITY_NORMAL)) {
    m_thread->setName("RecordedCallList");
}

// Path type -1 is not used while an explicit folder is set, since getFolder prefers m_folder.
RecordedCallList::RecordedCallList(VorlixCore* core, const UniPath& folder) : RecordedCallList(core, -1) {
    m_folder = folder;
}

// The thread is stopped before its handle is released, because run works on this object's members.
RecordedCallList::~RecordedCallList() {
    m_thread->stop(true);
    m_thread->release();
}

UniPath RecordedCallList::getFolder() const {
    // A set folder wins. Without one and without a core, the empty m_folder is returned.
    if (!m_folder.text().empty() || !m_core) return m_folder;
    return m_core->getPath(m_pathType);
}

void RecordedCallList::setStopRequested(bool stop) {
    {
        // The flag is set under the request lock so that run's wait predicate and loadAsync's wait
        // loop cannot miss it between their check and their wait.
        std::lock_guard<std::mutex> g(m_requestLock);
        Runnable::setStopRequested(stop);
    }
    m_requestCv.notify_all();
}

void RecordedCallList::notifyState(int state, void* cookie) {
    // The listener pointer is loaded afresh on each call; a null listener means no report.
    if (RecordedCallListListener* l = m_listener.load()) l->onStateChanged(state, cookie);
}

void RecordedCallList::loadAsync(int command, RecordedCallListListener* listener, void* cookie) {
    // A null cookie counts as already taken, so such a call returns without waiting for the
    // loader.
    m_listener = listener;
    {
        std::lock_guard<std::mutex> r(m_requestLock);
        m_requested = true;
        m_requestCommand = command;
        m_cookie = cookie;
        m_cookieTaken = cookie == nullptr;
    }
    {
        // Starting resets the stop request, which takes the request lock.
        std::lock_guard<std::mutex> g(m_startLock);
        if (!m_threadStarted) m_threadStarted = m_thread->start();
    }
    m_requestCv.notify_all();
    // The cookie belongs to the caller's request: return only once the
    // loader holds it, so the next request cannot overwrite it. The table
    // lock is not held meanwhile: a load in progress holds it until its
    // end, and only then takes the next request.
    std::unique_lock<std::mutex> r(m_requestLock);
    // The wait ends once the loader has taken the cookie, a stop is requested, or the thread never
    // started. Each wait is bounded by kHandOverStepMs.
    while (m_threadStarted && !m_cookieTaken && !isStopRequested())
        m_requestCv.wait_for(r, std::chrono::milliseconds(kHandOverStepMs));
}

void RecordedCallList::run() {
    while (!isStopRequested()) {
        void* cookie = nullptr;
        int command = 0;
        {
            std::unique_lock<std::mutex> r(m_requestLock);
            // Wakes at least every kPollMs to re-check for a stop, even without a notify.
            m_requestCv.wait_for(r, std::chrono::milliseconds(kPollMs),
                                 [this] { return m_requested || isStopRequested(); });
            if (isStopRequested()) break;
            if (!m_requested) continue;
            // Taken whole: a request made during this load is the next one.
            m_requested = false;
            command = m_requestCommand;
            // The cookie is moved out so that this load alone reports with it. m_cookieTaken
            // releases the waiting loadAsync, woken by the notify below.
            cookie = std::exchange(m_cookie, nullptr);
            m_cookieTaken = true;
        }
        m_requestCv.notify_all();
        // The lines are asked before m_mutex is taken, so the table lock is never held while the
        // call handlers are queried.
        const std::vector<std::string> inProgress = recordingsInProgress();
        Guard g(m_mutex);
        m_command = command;
        m_state = STATE_LOADING;
        notifyState(STATE_LOADING, cookie);
        // Rows are dropped for every command; only kCommandRead refills them.
        removeRows();
        if (command == kCommandRead) {
            readFolder(inProgress);
            m_state = STATE_LOADED;
        } else {
            m_state = STATE_NOT_LOADED;
        }
        notifyState(m_state.load(), cookie);
    }
}

void RecordedCallList::loadSync(int command) {
    // Runs the same load on the caller's thread with a null cookie. Rows are only replaced when
    // the command is kCommandRead.
    const std::vector<std::string> inProgress = recordingsInProgress();
    Guard g(m_mutex);
    m_command = command;
    m_state = STATE_LOADING;
    notifyState(STATE_LOADING, nullptr);
    if (command == kCommandRead) {
        readFolder(inProgress);
        m_state = STATE_LOADED;
    } else {
        m_state = STATE_NOT_LOADED;
    }
    notifyState(m_state.load(), nullptr);
}

void RecordedCallList::reloadIfLoaded() {
    // The state is checked again under the lock, since a load or clear may change it between the
    // two checks.
    if (m_state.load() != STATE_LOADED) return;
    const std::vector<std::string> inProgress = recordingsInProgress();
    Guard g(m_mutex);
    if (m_state.load() == STATE_LOADED) readFolder(inProgress);
}

std::vector<std::string> RecordedCallList::recordingsInProgress() const {
    std::vector<std::string> out;
    LinesManager* lines = m_core ? m_core->getLinesManager() : nullptr;
    if (!lines) return out;
    for (int i = 0; i < lines->getNumLines(); ++i) {
        UniRef<LineController> line = lines->getLineController(i);
        // Lines without a primary call handler or a recorded call are skipped. The path kept is
        // the recording's main file.
        UniRef<CallHandler> handler = line ? line->getPrimaryCallHandler() : nullptr;
        if (UniRef<RecordedCall> rec = handler ? handler->getRecordedCall() : nullptr)
            out.push_back(rec->getMainFile().getFullPath().c_str());
    }
    return out;
}

void RecordedCallList::readFolder(const std::vector<std::string>& inProgress) {
    removeRows();
    const UniPath folder = getFolder();
    // Only the folder's own entries: a listed name is a directory entry
    // and carries no path of its own.
    UniStrArray files = folder.listFiles([](const char* name) { return !endsWith(name, ".dat"); });
    files.addAll(folder.listFiles([](const char* name) { return !endsWith(name, ".rec"); }));
    const int total = files.size();
    for (int i = 0; i < total; ++i) {
        const UniStr path = files.get(i);
        // A recording still being written is skipped, matched by its full main-file path.
        if (std::find(inProgress.begin(), inProgress.end(), path.c_str()) != inProgress.end()) continue;
        UniRef<RecordedCall> row(new RecordedCall());
        row->setFiles(UniFile(path));
        if (!row->loadInfo()) continue;
        const bool hadNoId = !row->hasKey();
        if (!UniTable::addRecord(row.get())) continue;
        // A row without a key is saved after the table takes it, so the key it then holds reaches
        // its file.
        if (hadNoId) row->saveInfo();
        if (RecordedCallListListener* l = m_listener.load())
            l->onLoadProgress(row.get(), total, total - (i + 1), i + 1);
    }
}

void RecordedCallList::removeRows() { clearRecords(); }

bool RecordedCallList::addRecordedCall(RecordedCall* recording) {
    if (!recording) return false;
    Guard g(m_mutex);
    const bool hadNoId = !recording->hasKey();
    if (!UniTable::addRecord(recording)) return false;
    // As in readFolder, a row first added without a key is written back after the add.
    if (hadNoId) recording->saveInfo();
    if (RecordedCallListListener* l = m_listener.load()) l->onRecordCreated(recording);
    return true;
}

bool RecordedCallList::replaceRecord(UniRecord* oldRecord, UniRecord* newRecord) {
    Guard g(m_mutex);
    if (!UniTable::replaceRecord(oldRecord, newRecord)) return false;
    // Only a RecordedCall replacement is saved and announced; other record types are just swapped
    // in.
    if (auto* rec = dynamic_cast<RecordedCall*>(newRecord)) {
        rec->saveInfo();
        if (RecordedCallListListener* l = m_listener.load()) l->onRecordUpdated(rec);
    }
    return true;
}

bool RecordedCallList::removeRecord(UniRecord* record) {
    Guard g(m_mutex);
    // The table's reference may be the last one.
    UniRef<UniRecord> keep = uniRetain(record);
    if (!UniTable::removeRecord(record)) return false;
    if (auto* rec = dynamic_cast<RecordedCall*>(record))
        if (RecordedCallListListener* l = m_listener.load()) l->onRecordDeleted(rec);
    return true;
}

// False only when the list was not loaded.
bool RecordedCallList::removeAll() { return clear() != 0; }

int RecordedCallList::clear() {
    Guard g(m_mutex);
    // A list that was never loaded is left as it is. Otherwise observers see LOADING, unless a
    // load already announced it, then LOADED with no rows.
    if (m_state.load() == STATE_NOT_LOADED) return 0;
    if (m_state.load() != STATE_LOADING) {
        m_state = STATE_LOADING;
        notifyState(STATE_LOADING, nullptr);
    }
    removeRows();
    m_state = STATE_LOADED;
    notifyState(STATE_LOADED, nullptr);
    return 1;
}
