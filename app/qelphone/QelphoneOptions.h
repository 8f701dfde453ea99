#pragma once

#include <string>

#include "ios/platform/DeviceProfile.h"

// The command line of qelphone. With no provider given the demo runs:
// every server the application talks to is a stand-in on 127.0.0.1.
struct QelphoneOptions {
    static constexpr const char* kDefaultDevice = "iPhone5,2";

    std::string root;          // the private root; empty: a fresh folder
    std::string device = kDefaultDevice;  // the device model the profile follows
    std::string providerURL;   // the provider's REST base URL (https)
    std::string caFile;        // the CA that signs the provider's certificate
    std::string ui;            // "web" or empty (no front)
    int port = 0;              // the web front's loopback port; 0: a free one
    std::string tokenFile;     // the web front's token file; empty: in the root
    std::string script;        // run these steps, then exit with their verdict
    std::string screenshot;    // write the screen as PNG, then exit
    std::string resources;     // the resource folder; empty: the project's
    std::string vorlixd;       // the demo's answering peer; empty: the built one
    int rtpPortLow = -1;       // with rtpPortHigh: the demo's RTP ports; -1: the engines' default
    int rtpPortHigh = -1;
    bool demo = false;
    bool help = false;

    // False with a message for an unknown option or a bad value. The demo
    // is chosen when no provider is given.
    static bool parse(int argc, const char* const* argv, QelphoneOptions& options, std::string& error);
    static const char* usage();
    // The screen and idiom of the chosen device.
    DeviceProfile deviceProfile() const { return DeviceProfile::forModel(device); }
};
