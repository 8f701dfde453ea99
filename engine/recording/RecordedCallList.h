#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/system/UniPath.h"
#include "base/core/UniRef.h"
#include "base/containers/UniTable.h"

class RecordedCall;
class UniThread;
class VorlixCore;

// Hears the recorded-call list. Every call comes with the list's table lock
// held: on the loader thread for asynchronous loads, on the caller's thread
// otherwise.
class RecordedCallListListener {
public:
    virtual ~RecordedCallListListener() = default;
    // 1 when a load or clear begins; 2 loaded, 0 cleared when it ends.
    virtual void onStateChanged(int state, void* cookie) = 0;
    virtual void onRecordCreated(RecordedCall* recording) = 0;
    // index counts from 1 over the listed files; remaining = total - index.
    virtual void onLoadProgress(RecordedCall* recording, int total, int remaining, int index) = 0;
    virtual void onRecordUpdated(RecordedCall* recording) = 0;
    virtual void onRecordDeleted(RecordedCall* recording) = 0;
};

// The engine's table of the recordings found in the recordings folder. It
// reads the folder on its own thread "RecordedCallList" when asked
// (loadAsync) or on the caller's thread (loadSync), skips the recordings
// still being written, gives new rows their ids and saves them.
//
// Lock order: the calls' recording locks are never taken while the table
// lock is held (a stopping recording adds itself to the list under its own
// recording lock), so the recordings in progress are collected first.
class RecordedCallList : public UniTableInt, public Runnable {
public:
    enum State : int { STATE_NOT_LOADED = 0, STATE_LOADING = 1, STATE_LOADED = 2 };
    // The command that reads the folder; any other only clears.
    static constexpr int kCommandRead = 1;
    static constexpr int kPollMs = 1000;
    static constexpr int kHandOverStepMs = 50;

    // The recordings folder of the core (path type); core may be null when
    // a folder is given.
    RecordedCallList(VorlixCore* core, int pathType);
    RecordedCallList(VorlixCore* core, const UniPath& folder);
    ~RecordedCallList() override;

    // Hands a load to the loader thread (started on first use) and returns
    // once the thread has taken the cookie (at once for a null cookie).
    // The listener is kept for every later notification.
    virtual void loadAsync(int command, RecordedCallListListener* listener, void* cookie);
    // The same load on this thread, with a null cookie.
    virtual void loadSync(int command);
    // Reads the folder again when loaded.
    virtual void reloadIfLoaded();
    // Adds a recording; one without id gets one and is saved with it. False
    // when the table refused it.
    virtual bool addRecordedCall(RecordedCall* recording);
    virtual int getState() const { return m_state.load(); }
    void run() override;
    void setStopRequested(bool stop) override;

    // Table operations with notifications: update saves the new row.
    bool replaceRecord(UniRecord* oldRecord, UniRecord* newRecord) override;
    bool removeRecord(UniRecord* record) override;
    bool removeAll() override;
    // Nothing in state 0 (0); otherwise every row goes, reported as a
    // load (1 then 2) with a null cookie (1).
    int clear();

    UniPath getFolder() const;

private:
    void notifyState(int state, void* cookie);
    // Main files of the recordings in progress; no table lock held.
    std::vector<std::string> recordingsInProgress() const;
    // Under the table lock.
    void readFolder(const std::vector<std::string>& inProgress);
    void removeRows();

    VorlixCore* m_core;
    int m_pathType;
    UniPath m_folder;  // empty: the core's folder
    std::atomic<int> m_state{STATE_NOT_LOADED};
    int m_command = 0;  // table lock
    std::atomic<RecordedCallListListener*> m_listener{nullptr};

    // The pending request, handed to the loader thread.
    std::mutex m_requestLock;
    std::condition_variable m_requestCv;
    bool m_requested = false;
    void* m_cookie = nullptr;
    bool m_cookieTaken = true;
    int m_requestCommand = 0;

    UniThread* m_thread;
    std::mutex m_startLock;
    std::atomic<bool> m_threadStarted{false};
};
