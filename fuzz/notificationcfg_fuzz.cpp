// Ring-notification lists as a settings command hands them over: every
// mode loads without fault, and the table's JSON loads back to the same.
#include "engine/media/NotificationCfg.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    NotificationCfgMgr t;
    std::vector<UniRef<NotificationCfgEntry>> invalid;
    for (int mode : {2, 5, 0}) t.load(mode, UniStr(std::string_view(in)), &invalid);
    const UniStr json = t.toJSON();
    const int count = t.getCount();
    t.takeSnapshot();
    NotificationCfgMgr again;
    fuzz::check(again.load(0, json, nullptr) == count, "table reload", in, std::string(json.view()));
    return 0;
}
