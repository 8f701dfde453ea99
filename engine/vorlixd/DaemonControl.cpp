#include "engine/vorlixd/DaemonControl.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "base/core/UniRef.h"
#include "engine/calls/CallHandler.h"
#include "engine/video/EngineVideo.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/core/VorlixCore.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// The remote picture source of line 0 in the video routing.
constexpr int kLine0Remote = 2;
// Bounds of a video format request.
constexpr int kMinSide = 16;
constexpr int kMaxSide = 4096;
constexpr int kMaxRateTerm = 1001;
// A dial string longer than this is no DTMF a test sends.
constexpr size_t kMaxDigits = 32;

// Produces {"notification":"controlNotification","command":"hold","ok":true} followed by any extra
// fields, which must begin with a comma.
std::string result(const std::string& command, bool ok, const std::string& extra = "") {
    return "{\"notification\":\"controlNotification\",\"command\":\"" + command + "\",\"ok\":" +
           (ok ? "true" : "false") + extra + "}";
}

bool writeSnapshot(VorlixCore& core, const std::string& path, int& w, int& h) {
    MediaManager* mm = core.getMediaManager();
    EngineVideo* ev = mm ? mm->getEngineVideo() : nullptr;
    // Any missing link (no media manager, video engine or image) yields false.
    UniRef<UniImgBuffer> image = ev ? ev->getSourceImage(kLine0Remote) : nullptr;
    if (!image) return false;
    std::string frame;
    {
        image->lock();
        w = image->getWidth();
        h = image->getHeight();
        const int size = getFrameBufferSize(PixelFormat::I420, w, h);
        // Only an I420 picture with a positive size and enough bytes for the whole frame is
        // copied; anything else leaves frame empty.
        if (image->getFormat() == PixelFormat::I420 && w > 0 && h > 0 && image->getLength() >= size)
            frame.assign(reinterpret_cast<const char*>(image->getData()), size_t(size));
        // Because of the copy, the file is written after unlocking and disk I/O never holds the
        // image lock.
        image->unlock();
    }
    if (frame.empty()) return false;
    // Written beside the target and renamed, so a reader never sees half.
    const std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    // One YUV4MPEG2 stream header and one FRAME marker come before the raw I420 planes; the
    // header's rate is fixed at 30:1.
    std::fprintf(f, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\nFRAME\n", w, h);
    const bool ok = std::fwrite(frame.data(), 1, frame.size(), f) == frame.size();
    // A short write or a failed close removes the partial file, so nothing is left at the .part
    // path.
    if (std::fclose(f) != 0 || !ok) {
        ::unlink(temp.c_str());
        return false;
    }
    ::chmod(temp.c_str(), 0600);
    // rename replaces the target in one step, so the target is either the old file or the whole
    // new one.
    return ::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int DaemonControl::open(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // Only a missing path is created; any other lstat failure, or a failed mkfifo, gives -1.
        if (errno != ENOENT || ::mkfifo(path.c_str(), 0600) != 0) return -1;
    } else if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        return -1;
    }
    // Opening read-write keeps a writer open on this side, and the nonblocking flag lets
    // readAndRun stop when the FIFO is empty instead of waiting.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    // What was opened must still be our own FIFO, writable by us alone.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool DaemonControl::readAndRun(int fd, VorlixCore& core) {
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // With O_NONBLOCK an empty FIFO returns -1, which ends the loop just as end of data does.
        if (n <= 0) break;
        m_pending.append(buf, size_t(n));
        // A line longer than any command is junk.
        if (m_pending.size() > 4096 && m_pending.find('\n') == std::string::npos) m_pending.clear();
    }
    // Each newline-terminated line is removed and run in order; text after the last newline waits
    // for the next call.
    for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
        const std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        // Blank lines print nothing.
        if (line.empty()) continue;
        std::printf("%s\n", run(line, core).c_str());
        std::fflush(stdout);
    }
    return true;
}

std::string DaemonControl::run(const std::string& line, VorlixCore& core) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "hold" || command == "privacy") {
        int on = -1;
        // Anything but a literal 0 or 1 after the command fails without touching the core.
        if (!(in >> on) || (on != 0 && on != 1)) return result(command, false);
        if (command == "hold") return result(command, core.setCallOnHold(0, on == 1) != 0);
        core.setCameraPrivacyMode(on);
        return result(command, true);
    }
    if (command == "record") {
        int on = -1;
        if (!(in >> on) || (on != 0 && on != 1)) return result(command, false);
        // A nonzero return from the core counts as success.
        return result(command, (on == 1 ? core.startRecordingCall(0) : core.stopRecordingCall(0)) != 0);
    }
    if (command == "videoformat") {
        int w = 0, h = 0, num = 0, den = 0;
        // "videoformat 1280 720 30000 1001" fails because 30000 exceeds 1001, while "videoformat
        // 1280 720 30 1" is accepted.
        if (!(in >> w >> h >> num >> den) || w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide ||
            num < 1 || num > kMaxRateTerm || den < 1 || den > kMaxRateTerm)
            return result(command, false);
        UniRef<CallHandler> call = core.getCallHandler(0);
        UniRef<MediumHandler> handler = call ? call->getMediumHandlerV() : nullptr;
        auto* video = dynamic_cast<MediumHandlerV*>(handler.get());
        if (!video) return result(command, false);
        video->requestVideoFormat(w, h, num, den);
        return result(command, true);
    }
    if (command == "dtmf") {
        std::string digits;
        int mode = 0;
        if (!(in >> digits) || digits.size() > kMaxDigits) return result(command, false);
        // A missing or unreadable mode falls back to 0.
        if (!(in >> mode)) mode = 0;
        return result(command, core.sendDTMF(0, UniStr(digits.c_str()), mode) != 0);
    }
    if (command == "fecc") {
        int action = 0, start = -1;
        if (!(in >> action >> start) || (start != 0 && start != 1)) return result(command, false);
        return result(command, core.sendFECC(0, action, start) != 0);
    }
    if (command == "snapshot") {
        std::string path;
        in >> path;
        // Only a file of its own name in an existing folder, given whole.
        if (path.empty() || path[0] != '/' || path.find("/../") != std::string::npos ||
            path.find("/./") != std::string::npos || path.size() > 4096)
            return result(command, false);
        int w = 0, h = 0;
        const bool ok = !path.empty() && writeSnapshot(core, path, w, h);
        // On success the picture size is appended, for example ,"width":640,"height":360.
        return result(command, ok, ok ? ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) : "");
    }
    // Unknown commands report "unknown" as the command, not the word given.
    return result("unknown", false);
}
