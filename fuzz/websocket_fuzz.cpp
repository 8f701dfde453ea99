// WebSocket frames from a client, read by the server side of an upgraded
// connection over a real socket pair.
#include <unistd.h>

#include "fuzz/FuzzSupport.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/http/DSocketWebSocket.h"

namespace {

const char kUpgrade[] =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    // Returns early when no socket pair was made; fds[0] goes to the server side and fds[1] is
    // closed at the end.
    if (!fuzz::socketWithInput(data, size, fds)) return 0;

    DSocketTCPClient* client = new DSocketTCPClient(fds[0]);
    DSocketWebSocket* ws = new DSocketWebSocket(DSOCKET_TYPE_WEBSOCKET_SERVER, client);
    // Bounds each frame at 8192 bytes, so short inputs can reach the size limit's path.
    ws->setMaxFrameSize(8192);
    // The upgrade request is fixed text; the socket's bytes are read as frames only once it
    // succeeds.
    if (ws->handshake(kUpgrade)) {
        ReaderDSocket* reader = ws->getReader();
        if (reader) {
            reader->setTimeout(1000);
            char buf[256];
            // At most 10000 reads of 256 bytes each, with a timeout set, so a peer that never
            // closes cannot hold the run.
            for (int i = 0; i < 10000 && reader->read(buf, sizeof buf) > 0; ++i) {
            }
            reader->release();
        }
    }
    // The WebSocket is closed and released before the client socket it wraps.
    ws->close();
    ws->release();
    client->release();
    close(fds[1]);
    return 0;
}
