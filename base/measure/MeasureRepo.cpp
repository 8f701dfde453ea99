/*
 * Collects named samples from any thread into one byte ring and hands them, on the repository's
 * own thread, to the registered targets. addSample appends one record (a 4-byte length, the name
 * bytes, an 8-byte double) under m_queueMutex. run wakes every kPassMs while enabled. It snapshots
 * the target map with one reference per target, drains into every target the records queued so
 * far, asks each target to write its line, and then drops the references. The registry mutex
 * guards the map and the lazily created instance; m_wakeMutex with m_wake carries enable and stop
 * changes to the sleeping thread.
 */
#include "base/measure/MeasureRepo.h"

#include <chrono>
#include <cstring>

#include "base/measure/MeasureTarget.h"
#include "base/threads/UniThread.h"

namespace {

// Guards the creation of the repository and every use of a target map. Never
// destroyed: the repository's thread may still run while statics go away.
UniMutex& registryMutex() {
    static UniMutex* m = new UniMutex();
    return *m;
}

}  // namespace

// The instance is created once under the registry lock and never deleted, so every caller gets the
// same repository.
MeasureRepo* MeasureRepo::getInstance() {
    static MeasureRepo* instance = nullptr;
    UniMutexLock lock(registryMutex());
    if (!instance) instance = new MeasureRepo();
    return instance;
}

MeasureRepo::MeasureRepo() : m_targets(true, true), m_queue(kQueueBytes) {
    // The thread is started last, after every member that run reads has been built.
    m_thread = new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL, 0);
    m_thread->setName("MeasureRepo");
    m_thread->start();
}

MeasureRepo::~MeasureRepo() {
    // The thread is stopped before the map is emptied. Each removed target then loses the one
    // reference the map held for it.
    m_thread->stop(true);
    m_thread->release();
    UniMutexLock lock(registryMutex());
    // Takes the first key each time until the map is empty.
    while (m_targets.size() > 0) {
        UniStr key = m_targets.getKeyAt(0);
        auto* t = static_cast<MeasureTarget*>(m_targets.remove(key));
        if (t) t->release();
    }
}

void MeasureRepo::setEnabled(bool enabled) {
    {
        // The flag changes under m_wakeMutex, so the waiting thread cannot test the old value,
        // miss the notify and then block for good.
        std::lock_guard<std::mutex> g(m_wakeMutex);
        m_enabled.store(enabled, std::memory_order_relaxed);
    }
    m_wake.notify_all();
}

void MeasureRepo::setStopRequested(bool stop) {
    {
        std::lock_guard<std::mutex> g(m_wakeMutex);
        Runnable::setStopRequested(stop);
    }
    m_wake.notify_all();
}

void MeasureRepo::waitForPass() {
    std::unique_lock<std::mutex> g(m_wakeMutex);
    // With no timeout, a disabled repository sleeps here until setEnabled or setStopRequested
    // notifies it. If it is already enabled, this returns at once.
    m_wake.wait(g, [this] { return isStopRequested() || m_enabled.load(std::memory_order_relaxed); });
    if (isStopRequested()) return;
    // Only a stop cuts the pause short. Disabling during the pause is caught by the enabled check
    // in run.
    m_wake.wait_for(g, std::chrono::milliseconds(kPassMs), [this] { return isStopRequested(); });
}

void MeasureRepo::addSample(const char* name, double value) {
    if (!m_enabled.load(std::memory_order_relaxed) || !name) return;
    // strnlen reads at most 4097 bytes, which is enough to tell that a name is over the limit.
    // "cpu" gives 3.
    const size_t len = strnlen(name, kMaxNameLength + 1);
    if (len > static_cast<size_t>(kMaxNameLength)) return;
    const int32_t n = static_cast<int32_t>(len);
    UniMutexLock lock(m_queueMutex);
    // Room for the whole record is checked first, so a record is written entirely or not at all.
    // "cpu" needs 3 + 12 = 15 bytes of the 64000.
    if (m_queue.getAvailableSize() < n + 12) return;
    m_queue.write(&n, 4);
    m_queue.write(name, n);
    m_queue.write(&value, 8);
}

bool MeasureRepo::addTarget(const char* name, const UniVector& measures, const char* filePath,
                            uint32_t periodMs) {
    if (!name) return false;
    UniMutexLock lock(registryMutex());
    // Any target of the same name goes first, so the map keeps one reference per name.
    removeTarget(name);
    auto* t = new MeasureTarget(measures, filePath, periodMs);
    m_targets.put(name, t);
    t->start();
    // When this is false, the target still stays registered and started.
    return t->hasOutput();
}

void MeasureRepo::removeTarget(const char* name) {
    if (!name) return;
    UniMutexLock lock(registryMutex());
    auto* t = static_cast<MeasureTarget*>(m_targets.remove(name));
    if (t) t->release();
}

MeasureTarget* MeasureRepo::getTarget(const char* name) {
    if (!name) return nullptr;
    UniMutexLock lock(registryMutex());
    auto* t = static_cast<MeasureTarget*>(m_targets.get(name));
    // The caller owns this reference and must release it.
    if (t) t->addRef();
    return t;
}

void MeasureRepo::snapshotTargets(std::vector<MeasureTarget*>& out) {
    out.clear();
    UniMutexLock lock(registryMutex());
    for (int i = 0; i < m_targets.size(); ++i) {
        auto* t = static_cast<MeasureTarget*>(m_targets.get(m_targets.getKeyAt(i)));
        if (!t) continue;
        // Each reference keeps its target alive through the pass, even if removeTarget drops it
        // from the map meanwhile.
        t->addRef();
        out.push_back(t);
    }
}

void MeasureRepo::drain(const std::vector<MeasureTarget*>& targets) {
    int size;
    {
        UniMutexLock lock(m_queueMutex);
        size = m_queue.getContentSize();
    }
    // Only what was queued when the pass began; later records wait.
    char name[kMaxNameLength + 1];
    int consumed = 0;
    while (consumed < size) {
        int32_t n = 0;
        double value = 0;
        {
            UniMutexLock lock(m_queueMutex);
            if (m_queue.getContentSize() < 4) break;
            m_queue.read(&n, 4);
            // Records are written whole under this mutex, so the rest is there.
            m_queue.read(name, n);
            m_queue.read(&value, 8);
        }
        // n is at most kMaxNameLength because addSample refuses longer names, so the terminator
        // fits in name.
        name[n] = '\0';
        // This counts the same 12 framing bytes that addSample reserved, so the loop ends once the
        // records present at the start are read.
        consumed += n + 12;
        for (MeasureTarget* t : targets) t->addSample(name, value);
    }
}

void MeasureRepo::run() {
    std::vector<MeasureTarget*> targets;
    targets.reserve(8);
    while (!isStopRequested()) {
        waitForPass();
        if (isStopRequested()) break;
        // When the repository is disabled between the pause and here, the pass is skipped and the
        // next waitForPass sleeps until it is enabled.
        if (!m_enabled.load(std::memory_order_relaxed)) continue;
        snapshotTargets(targets);
        // Draining comes before writeLine, so each line holds this pass's samples. The references
        // are released only after their last use.
        drain(targets);
        for (MeasureTarget* t : targets) t->writeLine();
        for (MeasureTarget* t : targets) t->release();
        targets.clear();
    }
}
