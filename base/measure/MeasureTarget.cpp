/*
 * Keeps a set of measures and writes them as a comma-separated text file. The constructor takes a
 * reference on each measure and writes the header. addSample routes values to measures by name,
 * and writeLine appends a timestamped row of current values once the period has passed. One mutex
 * guards all state, so samples arriving from the repository thread and line writes never
 * interleave.
 */
#include "base/measure/MeasureTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/measure/Measure.h"
#include "base/system/OSUtils.h"
#include "base/time/UniTime.h"
#include "base/platform/OsInfo.h"

namespace {

// Measurement files may reveal call activity: owner-only, like logs.
FILE* openPrivate(const std::string& path) {
    OSUtils::createFolders(path.c_str(), false);
    // O_TRUNC starts each target's file afresh. The 0600 mode applies only when the file is
    // created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // An existing file keeps its old mode through open, so fchmod sets 0600 on it too.
    fchmod(fd, 0600);
    FILE* f = fdopen(fd, "w");
    // A failed fdopen leaves the descriptor open, so it is closed here.
    if (!f) ::close(fd);
    return f;
}

}  // namespace

MeasureTarget::MeasureTarget(const UniVector& measures, const char* filePath, uint32_t periodMs)
    : m_period(periodMs) {
    for (int i = 0; i < measures.size(); ++i) {
        auto* m = static_cast<Measure*>(measures.elementAt(i));
        m->addRef();
        m_measures.addElement(m);
    }
    m_path = filePath ? filePath : "";
    if (!m_path.empty() && m_path[0] != '/') {
        const std::string root = OsInfo::rootFolder();
        // Without a root, the relative path is used as given, which makes it relative to the
        // current directory.
        if (!root.empty()) m_path = root + "/" + m_path;
    }
    if (m_path.empty()) return;
    m_file = openPrivate(m_path);
    if (!m_file) return;
    // The header row opens with "0" in the time column, followed by one title per measure in
    // vector order.
    fputc('0', m_file);
    for (int i = 0; i < m_measures.size(); ++i)
        fprintf(m_file, ", %s", static_cast<Measure*>(m_measures.elementAt(i))->getColumnTitle().c_str());
    fputc('\n', m_file);
    fflush(m_file);
}

MeasureTarget::~MeasureTarget() {
    if (m_file) fclose(m_file);
    for (int i = 0; i < m_measures.size(); ++i) static_cast<Measure*>(m_measures.elementAt(i))->release();
}

void MeasureTarget::start() {
    UniMutexLock lock(m_mutex);
    if (!m_started) {
        m_startTime = UniTime::currentTimeMillis();
        m_started = true;
    }
    m_enabled = true;
}

void MeasureTarget::stop() {
    UniMutexLock lock(m_mutex);
    m_enabled = false;
}

bool MeasureTarget::isEnabled() const {
    UniMutexLock lock(m_mutex);
    return m_enabled;
}

bool MeasureTarget::hasOutput() const {
    UniMutexLock lock(m_mutex);
    return m_file != nullptr;
}

void MeasureTarget::addSample(const char* name, double value) {
    if (!name) return;
    UniMutexLock lock(m_mutex);
    for (int i = 0; i < m_measures.size(); ++i) {
        auto* m = static_cast<Measure*>(m_measures.elementAt(i));
        // Every measure with that name receives the value. A name no measure carries is ignored.
        if (m->getName() == name) m->addSample(value);
    }
}

void MeasureTarget::writeLine() {
    UniMutexLock lock(m_mutex);
    if (!m_file || !m_enabled) return;
    // Unsigned subtraction survives the wrap: a last stamp of 4294967290 and a now of 5 give 11
    // ms. With a period of 1000, a line is written only after more than 1000 ms.
    const uint32_t now = UniTime::currentTimeMillis();
    // Elapsed time on the wrapping clock; a flag rather than a zero stamp
    // marks "no line yet", since 0 is an ordinary clock value.
    if (m_wroteLine && now - m_lastLine <= m_period) return;
    fprintf(m_file, "%u", now - m_startTime);
    for (int i = 0; i < m_measures.size(); ++i)
        fprintf(m_file, ", %f", static_cast<Measure*>(m_measures.elementAt(i))->getValue());
    fputc('\n', m_file);
    fflush(m_file);
    // The stamp is the time of writing, not a multiple of the period, so late passes shift later
    // lines.
    m_lastLine = now;
    m_wroteLine = true;
}
