// PUBLISH bodies of the conferencing package as a peer sends them: raw
// events and responses relayed to the front end's listeners.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/platform/OsInfo.h"
#include "fuzz/FuzzSupport.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "jsonapi/VorlixApplicationJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

VorlixCoreJSON* frontEnd() {
    static VorlixCoreJSON* fe = [] {
        char dir[] = "/tmp/conferencingpublish_fuzzXXXXXX";
        if (mkdtemp(dir)) OsInfo::setRootFolder(dir);
        return new VorlixCoreJSON(1, "Vorlix", nullptr);
    }();
    return fe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::text(data, size);
    while (frontEnd()->getEventPump()->getQueueLength() > 256) std::this_thread::yield();
    frontEnd()->getApplication()->onRawPublish(0, UniStr(VorlixApplicationJSON::kConferencingPackage),
                                               UniStr(std::string_view(text)), 0);
    return 0;
}
