// Feeds arbitrary bytes to the smart-playlist rules reader, as the page's rules text or a stored
// rules column would reach it: the strict reader, the lenient one and the compiler must neither
// crash, nor overflow the stack, nor leak, whatever the nesting or the numbers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_text.h"
#include "library/smart_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zunavo::check_json_text(text);
    if (auto rules = zunavo::deserialize_smart_rules(text)) {
        const auto compiled = zunavo::compile_smart_rules(*rules, 1'700'000'000);
        (void)compiled;
    }
    (void)zunavo::compile_smart_rules(zunavo::parse_smart_rules(std::string(text)), 0);
    return 0;
}
