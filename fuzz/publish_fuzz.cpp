// A PUBLISH body of one of the engine's own packages, as the management
// server pushes it: contact and history changes applied to loaded stores,
// instant messages, the connection reset. The first byte picks the package.
#include <stdlib.h>

#include <memory>
#include <string>

#include "base/streams/UniBody.h"
#include "base/platform/OsInfo.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"
#include "engine/core/VorlixCore.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Engine {
    ProductInfo product;
    std::unique_ptr<VorlixCore> core;
    Engine() {
        char tmpl[] = "/tmp/vorlix_publishfuzz_XXXXXX";
        OsInfo::setRootFolder(mkdtemp(tmpl) ? tmpl : "/tmp");
        product.setValue("localAddresses", "loopback");
        core = std::make_unique<VorlixCore>("Vorlix", product);
        // Loaded from the first start's empty files, so pushes apply.
        core->createPathsAndFiles();
        if (UniRef<AddressBook> book = core->getAddressBook()) book->sync(AddressBook::MODE_LOCAL, nullptr, nullptr);
        if (UniRef<CallsLogger> log = core->getCallsLogger()) log->sync(CallsLogger::MODE_LOCAL, nullptr, nullptr);
    }
};

const char* const kEvents[] = {"x-vorlix-contacts", "x-vorlix-im", "x-vorlix-callhistory",
                               "x-vorlix-reset-connection"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Engine engine;
    if (size == 0) return 0;
    const std::string body = fuzz::text(data + 1, size - 1);
    engine.core->onPublish(1, UniStr(kEvents[data[0] % 4]), UniBody(UniStr("application/json"), UniStr(body.c_str())),
                           0);
    return 0;
}
