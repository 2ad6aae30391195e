#include "library/smart_rules.h"

#include "core/args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/schema.h"
#include "text/unicode.h"

namespace zunavo {

namespace {

// ---- strict reading -------------------------------------------------------------------------

// Finds keys given twice in the record object and in each rule object. nlohmann keeps the last
// of two equal keys, so repeats are caught while parsing, by depth: the record's keys lie at
// depth 1; a rule's keys at depth 3, inside the array under "rules" (or the record's second
// element when the record is written as an array).
class DuplicateKeyWatch {
  public:
    bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        if (event == E::object_start || event == E::array_start) {
            Frame f;
            f.is_object = event == E::object_start;
            f.watched = is_watched(depth, f.is_object);
            f.key_of_parent = depth == 1 ? last_record_key_ : std::string();
            f.index_in_parent = stack_.empty() ? 0 : stack_.back().items;
            stack_.push_back(std::move(f));
        } else if (event == E::object_end || event == E::array_end) {
            if (!stack_.empty()) stack_.pop_back();
            if (!stack_.empty()) ++stack_.back().items;
        } else if (event == E::key) {
            const std::string key = parsed.get<std::string>();
            if (depth == 1) last_record_key_ = key;
            if (!stack_.empty() && stack_.back().watched && !duplicate_ &&
                !stack_.back().keys.insert(key).second)
                duplicate_ = key;
        } else if (event == E::value) {
            if (!stack_.empty()) ++stack_.back().items;
        }
        return true;
    }
    const std::optional<std::string>& duplicate() const { return duplicate_; }

  private:
    struct Frame {
        bool is_object = false;
        bool watched = false;
        std::string key_of_parent;
        size_t index_in_parent = 0;
        size_t items = 0;
        std::set<std::string> keys;
    };
    bool is_watched(int depth, bool is_object) const {
        if (!is_object) return false;
        if (depth == 0) return true;  // the record
        if (depth != 2 || stack_.size() != 2) return false;
        // A rule: an object directly inside the rules array.
        const Frame& rules = stack_[1];
        const Frame& record = stack_[0];
        if (rules.is_object) return false;
        return record.is_object ? rules.key_of_parent == "rules" : rules.index_in_parent == 1;
    }

    std::vector<Frame> stack_;
    std::string last_record_key_;
    std::optional<std::string> duplicate_;
};

Result<SmartRule> rule_from_json(const Json& v, const std::function<AppError(std::string)>& fail) {
    SmartRule r;
    if (v.is_array()) {
        if (v.size() != 3)
            return fail(fmt::format("invalid length {}, expected struct SmartRule with 3 elements",
                                    v.size()));
        if (!v[0].is_string()) return fail(invalid_type_reason(v[0], "a string"));
        if (!v[1].is_string()) return fail(invalid_type_reason(v[1], "a string"));
        return SmartRule{v[0].get<std::string>(), v[1].get<std::string>(), v[2]};
    }
    if (!v.is_object()) return fail(invalid_type_reason(v, "struct SmartRule"));
    for (const char* key : {"field", "op", "value"})
        if (!v.contains(key)) return fail(fmt::format("missing field `{}`", key));
    if (!v["field"].is_string()) return fail(invalid_type_reason(v["field"], "a string"));
    if (!v["op"].is_string()) return fail(invalid_type_reason(v["op"], "a string"));
    r.field = v["field"].get<std::string>();
    r.op = v["op"].get<std::string>();
    r.value = v["value"];
    return r;
}

Result<std::optional<int64_t>> limit_from_json(const Json& v,
                                               const std::function<AppError(std::string)>& fail) {
    if (v.is_null()) return std::optional<int64_t>();
    if (v.is_number_integer()) return std::optional<int64_t>(v.get<int64_t>());
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::optional<int64_t>(static_cast<int64_t>(u));
        return fail(fmt::format("invalid value: integer `{}`, expected i64", u));
    }
    return fail(invalid_type_reason(v, "i64"));
}

// ---- compiling ------------------------------------------------------------------------------

enum class Kind { Text, Number, Date };

struct Field {
    std::string_view name;
    Kind kind;
    std::string_view expr;
};

constexpr Field kFields[] = {
    {"title", Kind::Text, "s.title"},
    {"artist", Kind::Text, "(s.artist || ' ' || COALESCE(s.album_artist, ''))"},
    {"album", Kind::Text, "al.name"},
    {"genre", Kind::Text, "COALESCE(g.name, '')"},
    {"composer", Kind::Text,
     "COALESCE((SELECT group_concat(c.name, ', ') FROM song_composers sc\n"
     "                 JOIN composers c ON c.id = sc.composer_id WHERE sc.song_id = s.id), '')"},
    {"path", Kind::Text, "s.path"},
    {"year", Kind::Number, "s.year"},
    {"rating", Kind::Number, "s.rating"},
    {"favorite", Kind::Number, "s.favorite"},
    {"play_count", Kind::Number, "s.play_count"},
    {"duration", Kind::Number, "s.duration"},
    {"date_added", Kind::Date, "s.date_added"},
    {"last_played", Kind::Date, "s.last_played"},
};

struct Template {
    std::string_view op;
    std::string_view text;
};

constexpr Template kTextOps[] = {
    {"is", "lower({}) = lower(?)"},          {"is_not", "lower({}) <> lower(?)"},
    {"contains", "{} LIKE '%' || ? || '%'"}, {"not_contains", "{} NOT LIKE '%' || ? || '%'"},
    {"starts_with", "{} LIKE ? || '%'"},
};

constexpr Template kNumberOps[] = {
    {"eq", "="}, {"is", "="}, {"neq", "<>"}, {"is_not", "<>"},
    {"gt", ">"}, {"lt", "<"}, {"gte", ">="}, {"lte", "<="},
};

struct SortKey {
    std::string_view key;
    std::string_view order;
};

constexpr std::string_view kAlbumOrder = "al.name COLLATE NOCASE, s.disc_number, s.track_number";

constexpr SortKey kSorts[] = {
    {"title", "s.title COLLATE NOCASE"},
    {"artist", "s.artist COLLATE NOCASE, al.name COLLATE NOCASE, s.track_number"},
    {"album", kAlbumOrder},
    {"year", "s.year DESC, al.name COLLATE NOCASE, s.track_number"},
    {"rating", "s.rating DESC, s.play_count DESC"},
    {"play_count", "s.play_count DESC, s.last_played DESC"},
    {"last_played", "s.last_played DESC"},
    {"date_added", "s.date_added DESC, s.id DESC"},
    {"random", "RANDOM()"},
};

std::string text_operand(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

double real_operand(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        const std::string s(text::trim_white_space(v.get_ref<const std::string&>()));
        if (s.empty()) return 0;
        // A decimal number only: sign, digits, point and exponent (no hex, inf or nan words).
        for (char c : s)
            if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' ||
                  c == 'E'))
                return 0;
        char* end = nullptr;
        errno = 0;
        const double d = std::strtod(s.c_str(), &end);
        if (end != s.c_str() + s.size()) return 0;
        return d;
    }
    return 0;
}

int64_t saturate_days(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);  // truncates toward zero
}

// now - days * 86400, held inside the 64-bit range.
int64_t cutoff(int64_t now, int64_t days) {
    __int128 c = static_cast<__int128>(now) - static_cast<__int128>(days) * 86400;
    if (c > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (c < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(c);
}

}  // namespace

Result<SmartRules> deserialize_smart_rules(std::string_view text) {
    DuplicateKeyWatch watch;
    Json v;
    try {
        v = Json::parse(text.begin(), text.end(), std::ref(watch), /*allow_exceptions=*/true);
    } catch (const Json::parse_error& e) {
        return AppError::msg(parse_error_text(e, text));
    }
    // Semantic problems are reported at the end of the text, where reading stopped.
    const size_t end = text.size();
    auto fail = [&](std::string what) { return AppError::msg(describe_at(what, text, end)); };
    if (watch.duplicate()) return fail(fmt::format("duplicate field `{}`", *watch.duplicate()));

    SmartRules out;
    Json match = Json("all"), rules = Json::array(), sort, limit;
    if (v.is_array()) {
        if (v.size() != 4)
            return fail(fmt::format("invalid length {}, expected struct SmartRules with 4 elements",
                                    v.size()));
        match = v[0];
        rules = v[1];
        sort = v[2];
        limit = v[3];
    } else if (v.is_object()) {
        if (v.contains("match")) match = v["match"];
        if (v.contains("rules")) rules = v["rules"];
        if (v.contains("sort")) sort = v["sort"];
        if (v.contains("limit")) limit = v["limit"];
    } else {
        return fail(invalid_type_reason(v, "struct SmartRules"));
    }
    if (!match.is_string()) return fail(invalid_type_reason(match, "a string"));
    out.match = match.get<std::string>();
    if (!rules.is_array()) return fail(invalid_type_reason(rules, "a sequence"));
    for (const auto& r : rules) {
        ZN_TRY(auto rule, rule_from_json(r, fail));
        out.rules.push_back(std::move(rule));
    }
    if (!sort.is_null()) {
        if (!sort.is_string()) return fail(invalid_type_reason(sort, "a string"));
        out.sort = sort.get<std::string>();
    }
    ZN_TRY(out.limit, limit_from_json(limit, fail));
    return out;
}

SmartRules parse_smart_rules(const std::optional<std::string>& text) {
    if (!text) return {};
    auto r = deserialize_smart_rules(*text);
    if (!r) return {};
    return std::move(r).value();
}

CompiledRules compile_smart_rules(const SmartRules& rules) {
    return compile_smart_rules(rules, unix_now());
}

CompiledRules compile_smart_rules(const SmartRules& rules, int64_t now) {
    CompiledRules out;
    std::vector<std::string> conditions;
    for (const auto& rule : rules.rules) {
        const Field* field = nullptr;
        for (const auto& f : kFields)
            if (f.name == rule.field) field = &f;
        if (field == nullptr) continue;
        switch (field->kind) {
            case Kind::Text:
                for (const auto& t : kTextOps)
                    if (t.op == rule.op) {
                        conditions.push_back(fmt::format(fmt::runtime(t.text), field->expr));
                        out.values.emplace_back(text_operand(rule.value));
                    }
                break;
            case Kind::Number:
                for (const auto& t : kNumberOps)
                    if (t.op == rule.op) {
                        conditions.push_back(fmt::format("{} {} ?", field->expr, t.text));
                        out.values.emplace_back(real_operand(rule.value));
                    }
                break;
            case Kind::Date: {
                const bool within = rule.op == "within_days";
                const bool not_within = rule.op == "not_within_days" && rule.field == "last_played";
                if (!within && !not_within) break;
                conditions.push_back(within ? fmt::format("{} >= ?", field->expr)
                                            : "(s.last_played IS NULL OR s.last_played < ?)");
                out.values.emplace_back(cutoff(now, saturate_days(real_operand(rule.value))));
                break;
            }
        }
    }
    std::string joined;
    const std::string_view sep = rules.match == "any" ? " OR " : " AND ";
    for (size_t i = 0; i < conditions.size(); ++i) {
        if (i) joined += sep;
        joined += conditions[i];
    }
    if (conditions.empty()) joined = "1";  // no condition: every present song
    out.where = fmt::format("s.missing = 0 AND ({})", joined);
    out.order_by = std::string(kAlbumOrder);
    if (rules.sort)
        for (const auto& s : kSorts)
            if (s.key == *rules.sort) out.order_by = std::string(s.order);
    return out;
}

}  // namespace zunavo
