#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/threads/Runnable.h"

class UniThread;

// Told when an observed file changes.
class FileChangedEventHandler {
public:
    virtual ~FileChangedEventHandler();
    virtual void onFileChanged(void* data) = 0;
};

// Polls one file's size on its own thread ("CfgFileObserver") and tells the
// handler when it changes. A change that keeps the size is not seen.
class ConfigFileObserver : public Runnable {
public:
    // Creates the thread without starting it; the creator calls start.
    ConfigFileObserver(const char* path, int pollMs, FileChangedEventHandler* handler, void* data);
    ConfigFileObserver(const ConfigFileObserver&) = delete;
    ConfigFileObserver& operator=(const ConfigFileObserver&) = delete;
    // Stops the loop and waits for it.
    ~ConfigFileObserver() override;

    bool start();
    // Sets the stop flag and waits until the polling loop has ended.
    void stop();

    void run() override;
    void setStopRequested(bool stop) override;

    const std::string& getPath() const noexcept { return m_path; }

private:
    void requestStop();

    std::string m_path;
    int m_pollMs;
    FileChangedEventHandler* m_handler;
    void* m_data;
    UniThread* m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_started{false};
    int64_t m_initialSize = -1;
    // Wakes the loop for a stop, and stop for the loop's end.
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
};
