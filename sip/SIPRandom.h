#pragma once

#include "base/strings/UniStr.h"

// Lower-case hexadecimal text of bytes drawn from the system's secure
// generator (two digits per byte): the random parts of Call-IDs, tags,
// branches, message ids and nonces.
UniStr getRandomHexString(int bytes);
