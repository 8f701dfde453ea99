#pragma once

#include <string>

// What the engine knows of the device it stands for: the hardware model
// text that the capability queries classify, the screen in points with its
// scale, and the user-interface idiom. On Linux the model comes from the
// product file ("machineModel"), else the machine's own.
struct DeviceProfile {
    // A device that cannot tell counts as a phone.
    enum Idiom { IDIOM_UNSPECIFIED = -1, IDIOM_PHONE = 0, IDIOM_PAD = 1 };

    std::string model;
    double screenWidth = 320.0;
    double screenHeight = 568.0;
    double screenScale = 2.0;
    Idiom idiom = IDIOM_UNSPECIFIED;

    // The profile of a model text: an "iPad" model is a tablet (768 x 1024
    // points), an "iPhone" or "iPod" model a phone (320 x 568), anything
    // else (a Linux machine) a device that cannot tell, with the phone's
    // screen. The scale is 2.
    static DeviceProfile forModel(const std::string& model);
};
