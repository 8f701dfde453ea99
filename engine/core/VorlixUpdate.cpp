/*
 * Downloads an update over HTTPS on a worker thread into a file in the core's updates folder.
 * start checks the address, derives the local name and path, then starts the thread. run creates
 * the file, and download drives HttpGet, whose onContentLength and onData callbacks write the body
 * and report progress through the core. m_stop, set by stop or the destructor, makes onData refuse
 * further data so the run ends as stopped. On success the path is handed to the core; on failure
 * the file is removed.
 */
#include "engine/core/VorlixUpdate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "net/auth/AuthCertificate.h"

VorlixUpdate::VorlixUpdate(VorlixCore* core, VorlixCfg* cfg, const Url& url)
    : m_logger(UniLogger::getLogger("VorlixUpdate")), m_core(core), m_cfg(cfg), m_url(url) {
    // The thread is created here but only started by start, after m_path is filled.
    m_thread = new UniThread(this, 3);
    m_thread->setName("Vorlix Update");
}

// The thread is stopped and joined before the descriptor is closed, so run can no longer be using
// it.
VorlixUpdate::~VorlixUpdate() {
    m_logger->info("Stopping update");
    m_stop = true;
    m_thread->stop(true);
    delete m_thread;
    if (m_fd >= 0) ::close(m_fd);
}

// Keeps only letters, digits, '.', '_' and '-' of the last path segment, drops leading dots and
// rejects any name containing "..". Example: "/get/Setup v2.exe" gives "Setupv2.exe", then
// "<uid>_Setupv2.exe"; "/get/.x" gives "x"; "/get/a..b" gives an empty name.
UniStr VorlixUpdate::localFileName(const Url& url) {
    const std::string path = url.getPath();
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string name;
    for (char c : last) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (ok) name.push_back(c);
    }
    while (!name.empty() && name[0] == '.') name.erase(0, 1);
    if (name.empty() || name.find("..") != std::string::npos) return UniStr();
    return UniStr((std::to_string(::getuid()) + "_" + name).c_str());
}

bool VorlixUpdate::start() {
    m_logger->info("Performing update...");
    if (std::string(m_url.getScheme()) != "https") {
        m_logger->warn("Update address is not https: no update is downloaded");
        return false;
    }
    const UniStr name = localFileName(m_url);
    if (name.isEmpty()) {
        m_logger->error("Update address names no usable file");
        return false;
    }
    const UniPath folder = m_core ? m_core->getPath(VorlixCore::PATH_UPDATES) : UniPath();
    const UniStr dir = folder.toString();
    // The folder must exist and be writable, checked with access before the thread is started.
    if (dir.isEmpty() || ::access(dir.c_str(), W_OK) != 0) {
        m_logger->error("Cannot get temp path: \"%s\"", dir.c_str());
        return false;
    }
    m_path = UniStr((std::string(dir.c_str()) + "/" + name.c_str()).c_str());
    if (!m_thread->start()) {
        m_logger->error("Cannot start download thread.");
        return false;
    }
    return true;
}

void VorlixUpdate::stop() {
    m_logger->info("Stopping update");
    m_stop = true;
    m_thread->stop(false);
}

void VorlixUpdate::join() { m_thread->stop(true); }

void VorlixUpdate::progress(int64_t value) {
    if (m_core) m_core->notifyUpdateProgress(value, m_totalSize);
}

void VorlixUpdate::run() {
    m_logger->info("Download thread started");
    m_logger->info("Local file: \"%s\"", m_path.c_str());
    // A left-over file of an earlier run goes; the new one is made afresh,
    // never through a link.
    ::unlink(m_path.c_str());
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_logger->error("Cannot create local file:  \"%s\" [writerError=%d]", m_path.c_str(), errno);
        progress(PROGRESS_FAILED);
        return;
    }
    progress(PROGRESS_STARTED);
    bool ok = download();
    // Failures of fsync or close also fail the download, so a file not fully on disk is removed
    // rather than reported ready.
    if (::fsync(m_fd) != 0) ok = false;
    if (::close(m_fd) != 0) ok = false;
    m_fd = -1;
    if (ok) {
        progress(PROGRESS_COMPLETED);
        if (m_cfg) m_cfg->endStartup();
        m_logger->info("Launching update: \"%s\"", m_path.c_str());
        errno = 0;
        if (m_core) m_core->notifyUpdateReady(m_path);
    } else {
        ::unlink(m_path.c_str());
        // A download aborted by stop reports stopped; every other failure reports failed.
        progress(m_stop ? PROGRESS_STOPPED : PROGRESS_FAILED);
    }
    m_logger->info("Update download thread exiting");
}

bool VorlixUpdate::download() {
    m_logger->info("Starting download from: \"%s\"", m_url.toString().c_str());
    // The counters are reset, so the per cent logic starts from zero for this download.
    m_totalSize = -1;
    m_downloaded = 0;
    m_lastPercent = 0;
    HttpGet get(m_url, this);
    if (std::string(m_url.getScheme()) == "https") {
        m_logger->info("Detected https");
        if (VorlixCfg* cfg = m_cfg) {
            get.setCAFile(cfg->getProductInfo().pxsCAFile().c_str());
            if (cfg->isProvisioned()) {
                m_logger->info("Setting PXS auth certificate");
                if (AuthCertificate* cert = cfg->getPXSCertificate()) {
                    get.setClientCertificate(cert);
                    cert->release();
                }
            }
        }
    }
    const int rc = get.execute(kTimeoutMs);
    // A write failure inside onData counts as failure even if the transfer itself returned a
    // non-negative code.
    if (rc < 0 || m_writeFailed) {
        m_logger->error("Download failed [rc=%d]", rc);
        return false;
    }
    m_logger->info("Download completed [rc=%d]", rc);
    return true;
}

bool VorlixUpdate::onHeader(HttpGet*, const UniStr&) { return true; }

bool VorlixUpdate::onContentLength(HttpGet*, int length) {
    m_totalSize = length;
    m_logger->info("Total update size = %d", length);
    return true;
}

bool VorlixUpdate::onData(HttpGet*, const void* data, int length) {
    // Once m_stop is set, data is refused and not written.
    if (m_stop) return false;
    m_downloaded += length;
    m_logger->debug("onIncomingData: numBytes=%d, downloadedBytes=%d, totalSize=%d", length, m_downloaded,
                    m_totalSize);
    if (m_fd < 0) {
        m_logger->error("Cannot write to file [null writer]");
        m_writeFailed = true;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    int written = 0;
    // Writes repeat until the whole chunk is out. EINTR retries, and an error or a zero-length
    // write ends the loop.
    while (written < length) {
        const ssize_t n = ::write(m_fd, p + written, static_cast<size_t>(length - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<int>(n);
    }
    if (written < length) {
        // A file known to be short is never handed over as complete.
        m_logger->error("Cannot write to file [numW=%d]", written);
        m_writeFailed = true;
        return false;
    }
    if (m_downloaded > 0) {
        // Example: 250 of 1000 bytes gives 25, which is reported only if it is above the last
        // reported per cent. Without a content length the size stays -1, the per cent is negative,
        // and no byte counts are reported.
        const int percent = static_cast<int>(static_cast<double>(m_downloaded) / m_totalSize * 100.0);
        if (percent > m_lastPercent) {
            progress(m_downloaded);
            m_lastPercent = percent;
        }
    }
    return true;
}
