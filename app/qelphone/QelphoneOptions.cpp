/*
 * Parses qelphone's command line into QelphoneOptions and holds its usage text. Each option is
 * checked as it is read, and the first bad option or value ends the parse with a message in error.
 * After the loop the combinations are checked. The demo becomes the default when no --provider was
 * given.
 */
#include "app/qelphone/QelphoneOptions.h"

#include <cstdlib>

#include "engine/vorlixd/EngineDefaults.h"

const char* QelphoneOptions::usage() {
    return "usage: qelphone [options]\n"
           "  --root DIR          the application's private root (default: a fresh folder)\n"
           "  --device MODEL      the device it stands for (default iPhone5,2: 320 x 568 points at scale 2;\n"
           "                      an iPad model gives a 768 x 1024 tablet)\n"
           "  --provider URL      the provider's REST base URL (https); without it the demo runs\n"
           "  --ca FILE           the CA file that signs the provider's certificate\n"
           "  --demo              run against the bundled stand-ins on 127.0.0.1\n"
           "  --ui web            show the application on a local web page\n"
           "  --port N            the web page's loopback port (default: a free one)\n"
           "  --token-file FILE   the web page's token file (default: in the root)\n"
           "  --script FILE       run the JSON steps of FILE, then exit (0: every step passed)\n"
           "  --screenshot FILE   write the screen as PNG once launched, then exit\n"
           "  --resources DIR     the resource folder (default: the project's appdata)\n"
           "  --vorlixd PATH      the demo's answering peer program\n"
           "  --rtp-ports LOW-HIGH  the ports the demo's calls take for RTP and RTCP (default 4000-65535)\n"
           "  --help              this text\n";
}

bool QelphoneOptions::parse(int argc, const char* const* argv, QelphoneOptions& o, std::string& error) {
    bool providerGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i past it. A missing or empty next
        // argument is an error, so an empty string can never set a field through here.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
                error = "missing value for " + a;
                return false;
            }
            out = argv[++i];
            return true;
        };
        // Help only sets the flag and parsing goes on, so a later bad option still fails the
        // parse.
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--demo") {
            o.demo = true;
        } else if (a == "--root") {
            if (!value(o.root)) return false;
        } else if (a == "--device") {
            if (!value(o.device)) return false;
        } else if (a == "--provider") {
            if (!value(o.providerURL)) return false;
            if (o.providerURL.rfind("https://", 0) != 0) {
                error = "the provider's URL must be https: " + o.providerURL;
                return false;
            }
            providerGiven = true;
        } else if (a == "--ca") {
            if (!value(o.caFile)) return false;
        } else if (a == "--ui") {
            if (!value(o.ui)) return false;
            if (o.ui != "web") {
                error = "unknown front: " + o.ui;
                return false;
            }
        } else if (a == "--port") {
            std::string v;
            if (!value(v)) return false;
            char* end = nullptr;
            const long port = std::strtol(v.c_str(), &end, 10);
            // A nonzero *end means text followed the digits, so "80x" fails. Port 0 is refused
            // too, so a free port is asked for only by leaving --port out.
            if (*end || port < 1 || port > 65535) {
                error = "bad value for --port: " + v;
                return false;
            }
            o.port = static_cast<int>(port);
        } else if (a == "--token-file") {
            if (!value(o.tokenFile)) return false;
        } else if (a == "--script") {
            if (!value(o.script)) return false;
        } else if (a == "--screenshot") {
            if (!value(o.screenshot)) return false;
        } else if (a == "--resources") {
            if (!value(o.resources)) return false;
        } else if (a == "--vorlixd") {
            if (!value(o.vorlixd)) return false;
        } else if (a == "--rtp-ports") {
            std::string v;
            if (!value(v)) return false;
            // Both ends of the range are written by parsePortRange; what counts as a valid range
            // is its rule, not this file's.
            if (!EngineDefaults::parsePortRange(v, o.rtpPortLow, o.rtpPortHigh)) {
                error = "bad value for --rtp-ports: " + v;
                return false;
            }
        } else {
            error = "unknown option: " + a;
            return false;
        }
    }
    // Checked only after the whole line is read, so the order of the two options does not matter.
    if (o.demo && providerGiven) {
        error = "--demo and --provider exclude each other";
        return false;
    }
    // A positive rtpPortLow can only come from --rtp-ports, since it starts at -1.
    if (providerGiven && o.rtpPortLow > 0) {
        error = "--rtp-ports is for the demo; the provider sets the ports otherwise";
        return false;
    }
    // No --provider means the demo whether or not --demo was given, so a bare "qelphone" runs the
    // demo.
    if (!providerGiven) o.demo = true;
    return true;
}
