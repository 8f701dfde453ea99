#pragma once

#include <atomic>
#include <cstdint>

#include "base/threads/Runnable.h"
#include "base/strings/UniStr.h"
#include "net/http/HttpGet.h"
#include "net/uri/Url.h"

class UniLogger;
class UniThread;
class VorlixCfg;
class VorlixCore;

// Downloads the update file on its own thread ("Vorlix Update") into the
// engine's private updates folder and reports progress to the application:
// 0 started, -1 completed, -2 failed, -3 stopped by the user, else the
// bytes so far, at most once per whole per cent. Only verified HTTPS is
// fetched; a failed or short write fails the download and removes the
// file. The engine never runs the file: it only reports its path.
class VorlixUpdate : public HttpGetListener, public Runnable {
public:
    static constexpr int kTimeoutMs = 10000;
    static constexpr int PROGRESS_STARTED = 0;
    static constexpr int PROGRESS_COMPLETED = -1;
    static constexpr int PROGRESS_FAILED = -2;
    static constexpr int PROGRESS_STOPPED = -3;

    // For the store that starts it; the thread is created and named, not
    // started.
    VorlixUpdate(VorlixCore* core, VorlixCfg* cfg, const Url& url);

    // False when the address is not https, names no usable file, the
    // folder is missing or the thread does not start.
    bool start();
    // Asks the download to stop; it reports -3.
    void stop();
    // Waits for the thread.
    void join();

    bool onHeader(HttpGet* get, const UniStr& head) override;
    bool onContentLength(HttpGet* get, int length) override;
    bool onData(HttpGet* get, const void* data, int length) override;
    void run() override;
    bool download();

    const UniStr& getLocalPath() const { return m_path; }
    // The file name the address gives ("<uid>_<name>"), empty when it
    // names no usable file.
    static UniStr localFileName(const Url& url);

protected:
    ~VorlixUpdate() override;

private:
    void progress(int64_t value);

    UniLogger* m_logger;
    VorlixCore* m_core;
    VorlixCfg* m_cfg;
    UniThread* m_thread;
    Url m_url;
    UniStr m_path;
    int m_fd = -1;
    int32_t m_totalSize = -1;
    int32_t m_downloaded = 0;
    int32_t m_lastPercent = 0;
    bool m_writeFailed = false;
    std::atomic<bool> m_stop{false};
};
