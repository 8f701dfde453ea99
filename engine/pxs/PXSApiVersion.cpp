/*
 * Maps PXS API version strings "v1.N" to N for N from 1 to kMax and back, and picks the highest
 * version listed in a JSON array.
 */
#include "engine/pxs/PXSApiVersion.h"

#include <string>

#include "base/json/JSON.h"

namespace PXSApiVersion {

int apiVersionFromText(const UniStrAbstract& text) {
    for (int code = kMax; code >= 1; --code) {
        // Each candidate is compared whole, so "v1.1" matches only code 1 and never the start of
        // "v1.12".
        if (text.view() == "v1." + std::to_string(code)) return code;
    }
    return 0;
}

int maxApiVersion(const JSON_array& versions) {
    int best = 0;
    for (int i = 0; i < versions.size(); ++i) {
        // Non-primitive and non-string elements are skipped: ["v1.3", "v1.10", 7] gives 10.
        const auto* node = dynamic_cast<const JSON_primitive*>(versions.getAt(i, JSON_abstract::JSONTYPE_PRIMITIVE));
        UniStr text;
        if (node == nullptr || !node->getString(text)) continue;  // strings only
        const int code = apiVersionFromText(text);
        if (code > best) best = code;
    }
    return best;
}

UniStr apiVersionName(int code) {
    if (code < 1 || code > kMax) return UniStr("v1.0");
    return UniStr(("v1." + std::to_string(code)).c_str());
}

}  // namespace PXSApiVersion
