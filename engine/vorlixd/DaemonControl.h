#pragma once

#include <string>

class VorlixCore;

// A test hook: commands the end-to-end tests give a running vorlixd, one per
// line through a FIFO (--control; off without it): "hold 0|1", "privacy 0|1", "videoformat W H NUM DEN"
// (asks the peer of line 0 for that picture) and "snapshot FILE" (the
// decoded remote picture of line 0 as a one-frame YUV4MPEG2 file, written
// whole or not at all), "dtmf DIGITS [MODE]" and "fecc ACTION 0|1" (tones
// and far-end camera control on line 0). Each command prints one JSON line
// with its result.
class DaemonControl {
public:
    // Makes the FIFO (0600) when the path is free, or takes an existing one
    // only when it is a FIFO of ours; opens it for reading (also held open
    // for writing, so that the last writer closing it never leaves the
    // descriptor readable for ever). -1 on failure.
    static int open(const std::string& path);
    // Reads what is there and runs every whole line. False when the
    // descriptor failed.
    bool readAndRun(int fd, VorlixCore& core);
    // One command; the JSON line it prints.
    static std::string run(const std::string& line, VorlixCore& core);

private:
    std::string m_pending;
};
