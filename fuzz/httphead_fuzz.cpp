// HTTP request heads and the Content-Length of answers: the URL a request
// head gives prints and reads back as itself.
#include "fuzz/FuzzSupport.h"
#include "net/http/HttpActionSupport.h"
#include "net/http/HttpRequestHead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const HttpRequestHead head{std::string_view(in)};
    (void)head.header("Authorization");
    const Url url = head.toUrl("http");
    const Url again(url.text().c_str());
    fuzz::check(again.text() == url.text(), "request URL", url.text(), again.text());
    fuzz::check(std::string(again.getHost()) == url.getHost(), "request host", url.getHost(), again.getHost());
    (void)httpclient::contentLength(in, 1 << 20);
    (void)httpclient::lineSafe(in);
    return 0;
}
