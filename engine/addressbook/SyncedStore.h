#pragma once

#include <memory>

#include "base/logging/UniLogger.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "engine/addressbook/StoreLoader.h"

class VorlixCore;

// Modes and states shared by the engine's two synchronised stores.
struct StoreModes {
    enum Mode { MODE_DISABLED = 0, MODE_LOCAL = 1, MODE_SERVER = 2 };
    enum State {
        STATE_NOT_LOADED = 0,
        STATE_LOADING = 1,
        STATE_LOADED = 2,
        STATE_LOCAL_FILE_ERROR = 3,
        STATE_SERVER_ERROR = 4
    };
};

// A keyed table synchronised from a local file or the PXS: the mode chosen
// at each sync, the state, the listener and its context, and the load pass
// run on a thread of the store's own. The table lock guards all of them.
// Listener must offer onStateChanged (state, context).
template <class Table, class Listener>
class SyncedStore : public Table, public StoreModes {
public:
    void setListener(Listener* listener) {
        UniLockGuard<UniMutex> g(this->m_mutex);
        m_listener = listener;
    }
    // Runs one load pass in the given mode and returns when it ended; the
    // outcome reaches the listener through onStateChanged.
    void sync(int mode, Listener* listener, void* context) {
        {
            UniLockGuard<UniMutex> g(this->m_mutex);
            m_context = context;
            m_listener = listener;
            m_mode = mode;
            m_loader->request();
        }
        m_loader->waitDone();
    }
    int getMode() const {
        UniLockGuard<UniMutex> g(this->m_mutex);
        return m_mode;
    }
    int getState() const {
        UniLockGuard<UniMutex> g(this->m_mutex);
        return m_state;
    }
    VorlixCore* getCore() const noexcept { return m_core; }

    // Both true on success; the file only in mode 1.
    virtual bool saveFile() = 0;
    virtual bool loadFile() = 0;
    // The whole table from the server, with progress reports.
    virtual bool loadFromServer() = 0;

protected:
    // The loader thread is made here and started by the first sync.
    SyncedStore(VorlixCore* core, const UniStr& path, const char* name)
        : m_core(core), m_path(path), m_logger(UniLogger::getLogger(name)) {
        m_logger->info("Creating %s", name);
        m_loader = std::make_unique<StoreLoader>(name, [this] { loadPass(); });
    }
    // The subclass's destructor calls it first: a pass must not reach a
    // store that is half gone.
    void stopLoader() { m_loader->shutdown(); }

    // Empties the table for a new pass (called in state 1, lock held).
    virtual void emptyForLoad() = 0;
    // Whether readers may use the table while the server load runs.
    virtual bool releasesLockForServerLoad() const = 0;

    // Each is skipped when no listener is set.
    void tellState(int state) {
        if (m_listener) m_listener->onStateChanged(state, m_context);
    }
    void tellProgress(int synced, int total) {
        if (m_listener) m_listener->onSyncProgress(synced, total);
    }

    VorlixCore* m_core;
    UniStr m_path;
    int m_mode = MODE_DISABLED;
    int m_state = STATE_NOT_LOADED;
    Listener* m_listener = nullptr;
    void* m_context = nullptr;
    UniLogger* m_logger;

private:
    void loadPass() {
        UniLockGuard<UniMutex> g(this->m_mutex);
        m_state = STATE_LOADING;
        tellState(STATE_LOADING);
        emptyForLoad();
        if (m_mode == MODE_SERVER) {
            const bool release = releasesLockForServerLoad();
            if (release) this->m_mutex.unlock();
            const bool loaded = loadFromServer();
            if (release) this->m_mutex.lock();
            finish(loaded, STATE_SERVER_ERROR);
        } else if (m_mode == MODE_LOCAL) {
            finish(loadFile(), STATE_LOCAL_FILE_ERROR);
        } else {
            m_state = STATE_NOT_LOADED;
        }
        tellState(m_state);
    }
    // A failure is reported with its own state before the store falls back
    // to not loaded.
    void finish(bool loaded, int failure) {
        if (loaded) {
            m_state = STATE_LOADED;
            return;
        }
        m_state = failure;
        tellState(failure);
        m_state = STATE_NOT_LOADED;
    }

    std::unique_ptr<StoreLoader> m_loader;
};
