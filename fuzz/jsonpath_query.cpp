// The JSONPath parser and evaluator alone: the input, any bytes, is a query run on a fixed
// document, with the evaluator's work bound (scripts/fuzz also gives each input a time bound);
// the same bytes are then read as a JSON Pointer and looked up. A failure is a text: an exception
// or an unbounded run is a finding.
#include <string>
#include <string_view>
#include <vector>

#include "interchange/jsonpath.h"
#include "interchange/jsonpointer.h"

namespace {

using json = nlohmann::json;

const json& document() {
    static const json doc = json::parse(
        R"({"a":{"b":[1,2,3,[4,[5,{"c":6}]]]},"s":"x","o":{"z":1,"y":2,"":{"~/":[]}},)"
        R"("p":[{"n":"u","q":"k","v":11},{"n":"w","q":"m","v":5.5},{"n":null,"v":"11"}],)"
        R"("m":[null,true,false,[],{},-0,1e300,"\u00e9"]})");
    return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<const json*> found;
    std::string error;
    jsonpath::select(document(), input, &found, &error, 200'000);
    json_pointer::tokens tokens;
    if (json_pointer::parse(input, &tokens, &error)) json_pointer::find(document(), tokens, &error);
    return 0;
}
