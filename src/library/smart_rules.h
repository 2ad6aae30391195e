#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "core/result.h"

namespace zunavo {

// One rule of a smart playlist: a song field, an operator and its operand.
struct SmartRule {
    std::string field;
    std::string op;
    Json value;
};

// The rule set of a smart playlist, stored as JSON text.
struct SmartRules {
    std::string match = "all";
    std::vector<SmartRule> rules;
    std::optional<std::string> sort;
    std::optional<int64_t> limit;
};

// A rule set turned into SQL over the aliases s (songs), al (albums) and g (genres).
struct CompiledRules {
    std::string where;
    std::vector<db::Value> values;  // one per "?" of `where`, in order
    std::string order_by;
};

// Strict reading; the error text describes the first problem ("... at line L column C").
Result<SmartRules> deserialize_smart_rules(std::string_view text);
// Lenient reading: no text or unreadable text gives the default rule set.
SmartRules parse_smart_rules(const std::optional<std::string>& text);
// Field, operator and sort names only select fragments from fixed tables; every operand is
// bound. `now` is the current Unix time used for day cut-offs.
CompiledRules compile_smart_rules(const SmartRules& rules, int64_t now);
CompiledRules compile_smart_rules(const SmartRules& rules);

}  // namespace zunavo
