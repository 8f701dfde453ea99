#pragma once

#include "base/strings/UniStr.h"

class JSON_array;

// The PXS user-agent API versions the server advertises ("v1.1" to "v1.12")
// as numbers, so that the contact and call-history requests can choose
// their field layout. Anything else, "v1.0" included, is 0.
namespace PXSApiVersion {

constexpr int kMax = 12;

// Exact comparison: "V1.2" and "v1.13" are 0.
int apiVersionFromText(const UniStrAbstract& text);
// The largest code among the array's string elements; 0 when empty.
int maxApiVersion(const JSON_array& versions);
// "v1.1" to "v1.12" for 1 to 12, "v1.0" for any other code.
UniStr apiVersionName(int code);

}  // namespace PXSApiVersion

using PXSApiVersion::apiVersionFromText;
using PXSApiVersion::apiVersionName;
using PXSApiVersion::maxApiVersion;
