#pragma once

#include <string>

// vorlixctl: the engine behind its JSON interface, on the console. One
// process holds the engine, the JSON front end and the SDK objects; it
// reads JSON command envelopes from standard input, one per line, hands
// each to the SDK object's processCommand on the main loop, and writes every
// response and event as one JSON line on standard output, in delivery
// order (secret values masked). It has no network listener of its own.
//
// It ends after the "quit" response or at the end of input (where it sends
// "quit" itself, so that the commands before it are answered first), with
// a clean stop either way, and exit code 0 (2 for a bad option, 1 when the engine
// cannot be set up).
struct ConsoleOptions {
    std::string root;     // empty: a fresh private folder
    std::string product;  // a product file copied into the root
    std::string model;    // the device model string; empty keeps the product file's
    int sipPort = -1;     // -1 keeps the configuration's
    int rtpPortLow = -1;  // with rtpPortHigh; -1 keeps the configuration's
    int rtpPortHigh = -1;
    bool answerIncoming = false;  // sets the configuration's autoanswer
    std::string logFile;  // the engine's log lines; none when empty
    std::string logLevel = "INFO";
    bool help = false;
};

class VorlixConsole {
public:
    // False with a message for an unknown option or a bad value.
    static bool parseOptions(int argc, const char* const* argv, ConsoleOptions& options, std::string& error);
    static const char* usage();
    // The whole program over standard input and output; the exit code.
    static int run(int argc, const char* const* argv);
};
