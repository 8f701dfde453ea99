/*
 * Records an echo canceller's four signals to files through one FIFO per signal, and holds the
 * name, frame length and enabled flag for the pure virtual canceller interface. setUpForLine
 * configures the canceller, points each recorder at a file in the dump folder and enables it.
 * setRecording(true) then opens the files, record queues bytes and writes out whole blocks, and
 * setRecording(false) or the destructor writes out the rest and closes the files. The recorder
 * mutex guards the paths, FIFOs, files and recording flag.
 */
#include "media/EchoCanceller.h"

#include <vector>

#include "base/streams/FileStream.h"
#include "base/system/UniFile.h"
#include "base/logging/UniLogger.h"
#include "base/platform/OsInfo.h"

// A null name becomes empty and a frame length below 1 becomes 1, so the block and FIFO sizes
// derived from it are never zero.
EchoCanceller::EchoCanceller(const char* name, int frameLength)
    : m_logger(UniLogger::getLogger("AEC")), m_name(name ? name : ""), m_frameLength(frameLength > 0 ? frameLength : 1) {}

EchoCanceller::~EchoCanceller() { setRecording(false); }

void EchoCanceller::setUpForLine(const UniFile& config, const char* dumpFolder) {
    configure(UniFile(config));
    // Dumps hold what the microphone heard: below the engine's own folder,
    // never the process's working folder.
    std::string folder = dumpFolder && *dumpFolder ? dumpFolder : OsInfo::rootFolder();
    // Each setDumpPath call switches recording off, so recording has to be started again after
    // set-up.
    for (int s = 0; s < SIGNAL_COUNT; ++s) setDumpPath(s, (folder + "/" + kDumpNames[s]).c_str());
    setEnabled(true);
}

void EchoCanceller::setDumpPath(int signal, const char* path) {
    if (signal < 0 || signal >= SIGNAL_COUNT) return;
    // The new path is opened only by the next setRecording(true); an empty or null path leaves
    // this signal unrecorded.
    setRecording(false);
    UniMutexLock lock(m_recorderMutex);
    m_recorders[signal].path = UniStr(path ? path : "");
}

UniStr EchoCanceller::getDumpPath(int signal) {
    if (signal < 0 || signal >= SIGNAL_COUNT) return UniStr();
    UniMutexLock lock(m_recorderMutex);
    return m_recorders[signal].path;
}

bool EchoCanceller::isRecording() {
    UniMutexLock lock(m_recorderMutex);
    return m_recording;
}

void EchoCanceller::drain(Recorder& r, int leave) {
    // With a frame length of 160 a block is 640 bytes; leave 0 empties the FIFO, and a read that
    // returns nothing ends the loop.
    const int block = 4 * m_frameLength;
    std::vector<uint8_t> buf(static_cast<size_t>(block));
    while (r.fifo && r.fifo->getContentSize() > leave) {
        const int n = r.fifo->read(buf.data(), block);
        if (n <= 0) break;
        if (r.file) r.file->write(buf.data(), n);
    }
}

void EchoCanceller::setRecording(bool on) {
    // Holding the capture and render locks keeps the canceller's audio paths out while files and
    // FIFOs are swapped; the order is capture, render, recorder.
    UniMutexLock capture(m_captureLock);
    UniMutexLock render(m_renderLock);
    UniMutexLock lock(m_recorderMutex);
    const bool wasRecording = m_recording;
    // Every call tears everything down first, so turning recording on again truncates and reopens
    // the files.
    m_recording = false;
    for (Recorder& r : m_recorders) {
        drain(r, 0);
        r.fifo.reset();
        if (r.file) {
            r.file->flush();
            r.file->close();
            r.file.reset();
        }
    }
    if (!on) {
        if (wasRecording) m_logger->info("Recorders are stopped");
        return;
    }
    const int order[SIGNAL_COUNT] = {SIGNAL_R_OUT, SIGNAL_R_IN, SIGNAL_S_OUT, SIGNAL_S_IN};
    for (int s : order) {
        Recorder& r = m_recorders[s];
        if (r.path.length() == 0) continue;
        auto* f = new WriterFile(r.path.c_str(), WriterFile::MODE_TRUNCATE);
        if (f->getLastError() < 0) {
            f->release();
            continue;
        }
        r.file = UniRef<WriterFile>::adopt(f);
        // The FIFO holds 8 frame lengths of bytes, which is two blocks, so after each drain in
        // record more than a block is free.
        r.fifo = std::make_unique<FifoBufferMT>(8 * m_frameLength);
    }
    if (m_recorders[SIGNAL_R_OUT].file || m_recorders[SIGNAL_R_IN].file || m_recorders[SIGNAL_S_IN].file ||
        m_recorders[SIGNAL_S_OUT].file) {
        m_recording = true;
        m_logger->info("Recorders are started");
    } else {
        m_logger->debug("Recorders are unavailable");
    }
}

void EchoCanceller::record(int signal, const void* data, int length) {
    if (signal < 0 || signal >= SIGNAL_COUNT || !data || length <= 0) return;
    UniMutexLock lock(m_recorderMutex);
    Recorder& r = m_recorders[signal];
    if (!m_recording || !r.fifo) return;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // The FIFO takes what fits and the loop writes the rest after draining. With a frame
        // length of 160, 1000 bytes into an empty FIFO go in at once, one 640-byte block reaches
        // the file and 360 bytes stay queued.
        const int n = r.fifo->write(p, length);
        p += n;
        length -= n;
        // Whole blocks go out; less than one stays queued.
        drain(r, 4 * m_frameLength - 1);
    }
}

void EchoCanceller::setEnabled(bool enabled) {
    m_enabled = enabled;
    if (enabled)
        m_logger->info("%s AEC enabled.", m_name.c_str());
    else
        m_logger->info("%s AEC disabled.", m_name.c_str());
}
