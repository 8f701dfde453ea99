#pragma once

#include "base/ReferencedObject.h"

// The one listener the core hands the calls' statistics to (a GUI or a
// monitoring front end). The statistics it receives come with the
// statistics side of the call controller.
class CallStatsListener : public ReferencedObject {
protected:
    ~CallStatsListener() override = default;
};
