#include <ctime>
#include <mutex>

#include "base/time/UniDate.h"
#include "base/time/UniTimeSpan.h"
#include "engine/recording/RecordedCall.h"
#include "engine/core/VorlixCore.h"

RecordedCall* VorlixCore::createRecordedCall() {
    // Two recordings must never share a name (a call's chat record and a
    // recording started at connect come within the same millisecond): each
    // name comes after the one handed out before, and skips names on disk.
    static std::mutex mutex;
    static UniDate last;
    static bool given = false;
    UniDate now(true);
    // setNow leaves the milliseconds alone; the name's %q needs them.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    now.setMillisecond(static_cast<int>(ts.tv_nsec / 1000000));
    const UniPath folder = getPath(PATH_RECORDINGS);
    std::lock_guard<std::mutex> g(mutex);
    const UniTimeSpan oneMs(0, 0, 1000);
    if (given && now.compare(last) <= 0) {
        now = last;
        now.add(oneMs);
    }
    UniStr name;
    for (;;) {
        name = now.format("%Y%m%d-%H%M%S-%q");
        name.append(".rec");
        if (!UniFile(folder, name).exists()) break;
        now.add(oneMs);
    }
    last = now;
    given = true;
    auto* rc = new RecordedCall();
    rc->setFiles(UniFile(folder, name));
    return rc;
}
