// A provisioning answer from the management server, read into the
// configuration (conversions, format pairs, class switches, the JSON list
// of API versions, the platform limits), and the redaction of its text
// form for the log.
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/logging/UniRedact.h"
#include "base/platform/OsInfo.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "fuzz/FuzzSupport.h"
#include "net/http/HttpActionResult.h"

namespace {

struct Store {
    ProductInfo product;
    std::unique_ptr<VorlixCore> core;
    std::unique_ptr<VorlixCfg> cfg;
    Store() {
        char tmpl[] = "/tmp/vorlix_provfuzz_XXXXXX";
        OsInfo::setRootFolder(mkdtemp(tmpl) ? tmpl : "/tmp");
        product.setValue("localAddresses", "loopback");
        product.setValue("pxsMode", "1");
        core = std::make_unique<VorlixCore>("Vorlix", product);
        cfg = std::make_unique<VorlixCfg>(core.get(), product);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Store store;
    const std::string text = fuzz::text(data, size);
    HttpActionResult answer{Url("https://127.0.0.1/")};
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find_first_of("\r\n");
        if (end == std::string_view::npos) end = rest.size();
        const std::string line(rest.substr(0, end));
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        answer.setValue(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
    }
    store.cfg->applyProvisioningData(answer);
    store.cfg->applyUserSettingsPermissions(answer);
    (void)UniRedact::redactPairs(text);
    (void)UniRedact::redactPairs(answer.toString().view());
    return 0;
}
