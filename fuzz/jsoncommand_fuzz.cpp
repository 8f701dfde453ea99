// Command texts from the SDK and the console, as the JSON front end reads
// them: envelope, gate, worker hand-over and the redacted log copies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "base/platform/OsInfo.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "fuzz/FuzzSupport.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

VorlixCoreJSON* frontEnd() {
    static VorlixCoreJSON* fe = [] {
        char dir[] = "/tmp/jsoncommand_fuzzXXXXXX";
        if (mkdtemp(dir)) OsInfo::setRootFolder(dir);
        // Log lines are built (and redacted) at DEBUG, then dropped.
        UniLogger::getLogger("VorlixCoreJSON")->setLevel(UniLogger::DEBUG);
        auto* f = new VorlixCoreJSON(2, "Vorlix", nullptr);
        // Commands are answered with their own params: the response
        // envelope is built from what the fuzzer sent.
        f->setCommandDispatcher([](VorlixCoreJSON&, int, int, bool, const UniStr&, const JSON_object& params,
                                   JSON_object& result, const UniStr&) {
            result.set("echo", params);
            return true;
        });
        return f;
    }();
    return fe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::text(data, size);
    // Let the pump keep up, so that memory stays flat over a long run.
    while (frontEnd()->getEventPump()->getQueueLength() > 256) std::this_thread::yield();
    frontEnd()->processCommand(UniStr(std::string_view(text)));
    // A quit would close the gate for everything after it.
    frontEnd()->setState(UNINITIALIZED);
    const UniStr redacted = UniRedact::redactJson(text);
    fuzz::check(redacted.length() >= 0, "redaction");
    return 0;
}
