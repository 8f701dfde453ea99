#include "base/ConfigFileObserver.h"

#include "base/UniFile.h"
#include "base/UniThread.h"

FileChangedEventHandler::~FileChangedEventHandler() = default;

ConfigFileObserver::ConfigFileObserver(const char* path, int pollMs,
                                       FileChangedEventHandler* handler, void* data)
    : m_path(path ? path : ""), m_pollMs(pollMs), m_handler(handler), m_data(data) {
    m_thread = new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL, 0);
    m_thread->setName("CfgFileObserver");
}

ConfigFileObserver::~ConfigFileObserver() {
    stop();
    m_thread->stop(true);
    m_thread->release();
}

bool ConfigFileObserver::start() {
    // Taken here, not on the new thread, so a change made right after
    // start is not mistaken for the initial state.
    m_initialSize = UniFile(m_path.c_str()).getSize();
    m_started = true;
    if (!m_thread->start()) {
        m_started = false;
        return false;
    }
    return true;
}

void ConfigFileObserver::stop() {
    m_stop = true;
    // A loop that was never started cannot end by itself.
    if (!m_started) {
        m_running = false;
        return;
    }
    while (m_running) UniThreadAbstract::sleepMillis(100);
}

void ConfigFileObserver::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    if (stop) m_stop = true;
}

void ConfigFileObserver::run() {
    UniFile file(m_path.c_str());
    int64_t last = m_initialSize;
    while (!m_stop) {
        // Sleep in short steps so a stop does not wait a whole interval.
        for (int slept = 0; slept < m_pollMs && !m_stop; slept += 20)
            UniThreadAbstract::sleepMillis(m_pollMs - slept < 20 ? m_pollMs - slept : 20);
        if (m_stop) break;
        int64_t size = file.getSize();
        if (size == -1) continue;
        if (size != last && m_handler) m_handler->onFileChanged(m_data);
        last = size;
    }
    m_running = false;
}
