#pragma once

// A sipp UAS scenario: answers one INVITE with 200 and an SDP whose media
// part is given ("m=audio …" lines), runs afterAck (sipp actions) once the
// call is up, then answers the BYE.

#include <string>

inline std::string sippUasScenario(const std::string& mediaLines, const std::string& afterAck = "",
                                   int byeTimeoutMs = 30000) {
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas">
  <recv request="INVITE" timeout="30000"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:[local_ip]:[local_port];transport=[transport]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
)" + mediaLines + R"(]]></send>
  <recv request="ACK" timeout="10000"/>
)" + afterAck + R"(
  <recv request="BYE" timeout=")" + std::to_string(byeTimeoutMs) + R"("/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
)";
}
