// JSON: parse any text; what parses writes a text that parses and writes
// the same again.
#include <memory>

#include "base/json/JSON.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    std::unique_ptr<JSON_abstract> node(JSON_abstract::createNode(std::string_view(in), 0));
    if (!node || !node->parse(std::string_view(in))) return 0;
    std::string printed;
    node->writeTo(printed);
    std::unique_ptr<JSON_abstract> again(JSON_abstract::createNode(std::string_view(printed), 0));
    fuzz::check(again && again->parse(std::string_view(printed)), "JSON reparse", in, printed);
    std::string second;
    again->writeTo(second);
    fuzz::check(second == printed, "JSON write", printed, second);
    return 0;
}
