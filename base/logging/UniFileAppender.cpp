/*
 * Appends log lines to one file named by the appender's configuration. The constructor only builds
 * the path, and write opens the file at first use, then puts and flushes each line under m_mutex.
 * openPath closes any open file before opening another, and close or the destructor releases it.
 */
#include "base/logging/UniFileAppender.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/system/OSUtils.h"
#include "base/config/UniConfig.h"

namespace {

std::string slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace

UniFileAppender::UniFileAppender(const char* name, const UniConfig& config)
    : UniAppender(name, config) {
    std::string file = configValue(config, configKey(m_name, "File"), "");
    // E.g. Root "logs/" and File "a.log" give "logs/a.log"; a File value with any slash is used
    // unchanged.
    if (file.find_first_of("/\\") == std::string::npos)
        file = configValue(config, configKey(m_name, "Root"), "") + file;
    m_path = slashes(file);
}

UniFileAppender::~UniFileAppender() { close(); }

bool UniFileAppender::isOpen() const {
    UniMutexLock lock(m_mutex);
    return m_file != nullptr;
}

std::string UniFileAppender::getFileName() const { return m_path; }

bool UniFileAppender::open() {
    if (openPath(m_path)) return true;
    printf("UniFileAppender [%s]: cannot open file [%s]\n", m_name.c_str(), m_path.c_str());
    return false;
}

bool UniFileAppender::openPath(const std::string& path) {
    UniMutexLock lock(m_mutex);
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
    }
    if (path.empty()) return false;
    OSUtils::createFolders(path.c_str(), false);
    // O_APPEND puts every write at the end of the file; mode 0600 applies only when the file is
    // created.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    m_file = fdopen(fd, "a+b");
    if (!m_file) {
        ::close(fd);
        return false;
    }
    return true;
}

bool UniFileAppender::close() {
    UniMutexLock lock(m_mutex);
    if (!m_file) return false;
    bool ok = fclose(m_file) == 0;
    m_file = nullptr;
    return ok;
}

void UniFileAppender::write(const UniLogRecord*, const char* line) {
    UniMutexLock lock(m_mutex);
    // m_opened stays false while open fails, so each later write tries again and prints the
    // message again.
    if (!m_opened) m_opened = open();
    if (m_file) {
        fputs(line, m_file);
        fflush(m_file);
    }
}
