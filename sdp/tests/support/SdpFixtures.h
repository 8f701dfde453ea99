#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The SDP texts of the RFC examples under tests/data, one file each,
// stored with LF line ends and handed out with the CR LF of the wire.
struct SdpFixture {
    const char* file;
    // toString gives the text back byte for byte (lines already in
    // RFC 4566 order).
    bool identical;
};

inline const std::vector<SdpFixture>& sdpFixtures() {
    static const std::vector<SdpFixture> fixtures = {
        {"rfc4566.sdp", true},
        {"rfc3264-offer.sdp", true},
        {"rfc3264-answer.sdp", true},
        {"rfc3264-hold.sdp", true},
        {"rfc4317-answer-refused.sdp", true},
        {"rfc4317-dtmf-inactive.sdp", true},
        {"rfc4568.sdp", true},
        {"rfc5939.sdp", true},
        {"rfc5763.sdp", false}  // session attributes stand before t=,
    };
    return fixtures;
}

inline std::string sdpFixtureText(const std::string& file) {
    std::ifstream in(std::string(VORLIX_TEST_DATA) + "/" + file);
    std::string line, text;
    while (std::getline(in, line)) text += line + "\r\n";
    return text;
}
