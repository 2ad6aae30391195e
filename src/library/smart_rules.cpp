/*
 * Turns a smart playlist's stored JSON text into a rule set, and a rule set into an SQL condition,
 * its bound values and an order. Reading is event driven: the parser calls the reader for each
 * token, a stack of open brackets tells which place the next value fills, and finished rules
 * collect in the result, which is taken only after a successful parse. The lenient entry point
 * wraps the strict one and swaps a failure for the defaults. Compiling is separate and does not
 * fail: it looks names up in constant tables and leaves out rules it does not know.
 */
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

// Reads a rule set in one pass over the text, as nlohmann's SAX reader reports it, and refuses
// the first problem where reading stopped: a repeated key after that key, a missing field or a
// wrong number of array elements at the closing bracket, a value of the wrong type after that
// value (at the opening bracket of an array or object). The text's nesting is bounded before.
class RulesReader : public nlohmann::json_sax<Json> {
  public:
    RulesReader(std::string_view text, JsonReadProgress& progress)
        : text_(text), progress_(progress) {}

    // The scalar events differ only in how they find the end of the token for error positions. A
    // number has no closing character of its own, so its end is asked for separately.
    bool null() override { return scalar(Json(nullptr), progress_.after_token()); }
    bool boolean(bool v) override { return scalar(Json(v), progress_.after_token()); }
    bool number_integer(number_integer_t v) override {
        return scalar(Json(v), progress_.after_number());
    }
    bool number_unsigned(number_unsigned_t v) override {
        return scalar(Json(v), progress_.after_number());
    }
    bool number_float(number_float_t v, const string_t&) override {
        return scalar(Json(v), progress_.after_number());
    }
    bool string(string_t& v) override {
        return scalar(Json(std::move(v)), progress_.after_token());
    }
    bool binary(binary_t&) override { return fail("binary data", progress_.after_token()); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool key(string_t& k) override;
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Returning false ends the parse. The first error is kept, since it is the one that gets
    // reported.
    bool parse_error(std::size_t taken, const std::string&, const Json::exception& e) override {
        if (!error_) error_ = read_error_text(e, text_, taken);
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }
    SmartRules take() { return std::move(out_); }

  private:
    // What a value in a given place is read as.
    enum class Slot { Record, Match, Rules, Sort, Limit, Rule, Field, Op, Value, Skipped };

    // One open array or object. The reader pushes it at the opening bracket and pops it at the
    // closing one, so the top of the stack is the parent of the next value.
    struct Frame {
        Slot slot = Slot::Skipped;  // Record, Rules, Rule, Value (a rule's value) or Skipped
        bool is_object = false;
        size_t items = 0;  // values read so far
        std::string key;   // the key of the value being read, in objects
        std::set<std::string> keys;
        size_t opened_at = 0;  // offset of the opening bracket
    };

    // Tells the place of the next value from the innermost open container, without changing
    // anything. It must be asked before that value is counted or its own frame is pushed.
    Slot next_slot() const;
    bool scalar(Json v, size_t taken);
    bool open(bool is_object);
    bool close();
    // Stores a scalar in its place and counts it in the parent. Arrays and objects do not come
    // through here; they are handled when they open and close.
    bool value_read(Slot slot, Json v, size_t taken);
    bool fail(std::string what, size_t taken) {
        error_ = describe_after(what, text_, taken);
        return false;
    }
    bool wrong_type(const Json& v, std::string_view expected, size_t taken) {
        return fail(invalid_type_reason(v, expected), taken);
    }
    // Counts a finished value in its parent. The record itself has no parent, so at the top level
    // there is nothing to count.
    void item_done() {
        if (!stack_.empty()) ++stack_.back().items;
    }

    std::string_view text_;
    JsonReadProgress& progress_;
    std::vector<Frame> stack_;
    SmartRules out_;
    // One is enough because rules cannot nest: a rule is only opened directly inside the rules
    // array, and that only inside the record.
    SmartRule rule_;  // the rule being read
    std::optional<std::string> error_;
};

RulesReader::Slot RulesReader::next_slot() const {
    if (stack_.empty()) return Slot::Record;
    const Frame& f = stack_.back();
    switch (f.slot) {
        case Slot::Record: {
            static constexpr Slot kByPlace[] = {Slot::Match, Slot::Rules, Slot::Sort, Slot::Limit};
            // A record may be an object or an array in fixed order: ["all", [["year", "gt",
            // 2000]], null, 50] reads like the object form, with item 0 as match and item 3 as
            // limit. Elements past the fourth are skipped but still counted, so the closing
            // bracket can report the real length.
            if (!f.is_object) return f.items < 4 ? kByPlace[f.items] : Slot::Skipped;
            if (f.key == "match") return Slot::Match;
            if (f.key == "rules") return Slot::Rules;
            if (f.key == "sort") return Slot::Sort;
            if (f.key == "limit") return Slot::Limit;
            return Slot::Skipped;
        }
        case Slot::Rules:
            return Slot::Rule;
        case Slot::Rule: {
            static constexpr Slot kByPlace[] = {Slot::Field, Slot::Op, Slot::Value};
            if (!f.is_object) return f.items < 3 ? kByPlace[f.items] : Slot::Skipped;
            if (f.key == "field") return Slot::Field;
            if (f.key == "op") return Slot::Op;
            if (f.key == "value") return Slot::Value;
            return Slot::Skipped;
        }
        // What is nested here gets no checks of its own beyond the parser's syntax, so a rule's
        // value may have any shape.
        default:
            return Slot::Skipped;  // inside a rule's value or a skipped value
    }
}

bool RulesReader::value_read(Slot slot, Json v, size_t taken) {
    switch (slot) {
        // These three places need a container, so a scalar here is always refused. The text 5, for
        // example, fails as a record.
        case Slot::Record:
            return wrong_type(v, "struct SmartRules", taken);
        case Slot::Rules:
            return wrong_type(v, "a sequence", taken);
        case Slot::Rule:
            return wrong_type(v, "struct SmartRule", taken);
        case Slot::Match:
            if (!v.is_string()) return wrong_type(v, "a string", taken);
            out_.match = v.get<std::string>();
            break;
        case Slot::Sort:
            // An explicit null means the same as leaving the member out: no sort, and likewise no
            // limit below.
            if (!v.is_null() && !v.is_string()) return wrong_type(v, "a string", taken);
            out_.sort = v.is_null() ? std::nullopt : std::optional(v.get<std::string>());
            break;
        case Slot::Limit:
            // Must come before the type check: an unsigned number also counts as an integer there,
            // so 9223372036854775808 would pass and not fit the signed result. A number with a
            // fraction, such as 50.0, is refused by the type check even when it is whole.
            if (v.is_number_unsigned() &&
                v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return fail(
                    fmt::format("invalid value: integer `{}`, expected i64", v.get<uint64_t>()),
                    taken);
            if (!v.is_null() && !v.is_number_integer()) return wrong_type(v, "i64", taken);
            out_.limit = v.is_null() ? std::nullopt : std::optional(v.get<int64_t>());
            break;
        case Slot::Field:
        case Slot::Op:
            // Only the type is checked. An unknown field or operator name is accepted here and its
            // rule is left out when compiling.
            if (!v.is_string()) return wrong_type(v, "a string", taken);
            (slot == Slot::Field ? rule_.field : rule_.op) = v.get<std::string>();
            break;
        case Slot::Value:
            rule_.value = std::move(v);
            break;
        case Slot::Skipped:
            break;
    }
    item_done();
    return true;
}

bool RulesReader::scalar(Json v, size_t taken) {
    return value_read(next_slot(), std::move(v), taken);
}

// Refuses a container where a scalar belongs before pushing anything, and otherwise opens a frame
// for it. The parent counts the container only once it closes.
bool RulesReader::open(bool is_object) {
    const size_t taken = progress_.after_token();
    const Slot slot = next_slot();
    switch (slot) {
        case Slot::Match:
        case Slot::Sort:
        case Slot::Field:
        case Slot::Op:
            return wrong_type(is_object ? Json::object() : Json::array(), "a string", taken);
        case Slot::Limit:
            return wrong_type(is_object ? Json::object() : Json::array(), "i64", taken);
        case Slot::Rules:
            if (is_object) return wrong_type(Json::object(), "a sequence", taken);
            break;
        case Slot::Rule:
            // The previous rule was moved out when it closed, so each one starts from a fresh
            // object.
            rule_ = SmartRule{};
            break;
        case Slot::Record:
        case Slot::Value:
        case Slot::Skipped:
            break;
    }
    Frame f;
    f.slot = slot;
    f.is_object = is_object;
    // The position is just past the bracket, so the bracket itself is one byte back. Closing a
    // rule's value relies on this to cut out its whole text.
    f.opened_at = taken - 1;
    stack_.push_back(std::move(f));
    return true;
}

bool RulesReader::key(string_t& k) {
    Frame& f = stack_.back();
    // Repeats are refused in the record and in rules, for unknown names too. Objects inside a
    // rule's value or a skipped value may repeat keys.
    if (f.slot == Slot::Record || f.slot == Slot::Rule)
        if (!f.keys.insert(k).second)
            return fail(fmt::format("duplicate field `{}`", k), progress_.after_token());
    f.key = std::move(k);
    return true;
}

// Checks that a container is complete and hands its content on. The frame is popped first, so that
// the final count goes to the parent and not to the container itself.
bool RulesReader::close() {
    const size_t taken = progress_.after_token();
    const Frame f = std::move(stack_.back());
    stack_.pop_back();
    switch (f.slot) {
        case Slot::Record:
            // Only the array form must be complete. An object may leave out any member, which then
            // keeps its default from SmartRules.
            if (!f.is_object && f.items != 4)
                return fail(
                    fmt::format("invalid length {}, expected struct SmartRules with 4 elements",
                                f.items),
                    taken);
            break;
        case Slot::Rule:
            if (f.is_object) {
                // Checked in this order, so {"field": "year"} reports op as missing. A value given
                // as null counts as present, because its key was seen.
                for (const char* field : {"field", "op", "value"})
                    if (!f.keys.contains(field))
                        return fail(fmt::format("missing field `{}`", field), taken);
            } else if (f.items != 3) {
                return fail(
                    fmt::format("invalid length {}, expected struct SmartRule with 3 elements",
                                f.items),
                    taken);
            }
            out_.rules.push_back(std::move(rule_));
            break;
        // Only the outermost container of a value arrives here, since those within it are opened
        // as skipped. Its text is therefore parsed a second time just once, however deep it nests.
        case Slot::Value:
            // Read over up to here, so well formed and bounded: taken whole from its text.
            rule_.value = Json::parse(text_.substr(f.opened_at, taken - f.opened_at));
            break;
        default:
            break;
    }
    item_done();  // the container was one value of its parent
    return true;
}

// ---- compiling ------------------------------------------------------------------------------

enum class Kind { Text, Number, Date };

struct Field {
    std::string_view name;
    Kind kind;
    std::string_view expr;
};

// Each expression is pasted into the SQL, so it must be constant text. COALESCE gives a song
// without a genre or composers an empty text: with NULL, is_not and not_contains would yield NULL
// and the song would drop out.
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

// The braces take the field's expression when compiling, while the question mark stays for the
// bound operand. Each template needs exactly one question mark, as one value is added per
// condition.
constexpr Template kTextOps[] = {
    {"is", "lower({}) = lower(?)"},          {"is_not", "lower({}) <> lower(?)"},
    {"contains", "{} LIKE '%' || ? || '%'"}, {"not_contains", "{} NOT LIKE '%' || ? || '%'"},
    {"starts_with", "{} LIKE ? || '%'"},
};

// Bare operators, unlike the text templates above. Two spellings of equal and of not equal are
// accepted.
constexpr Template kNumberOps[] = {
    {"eq", "="}, {"is", "="}, {"neq", "<>"}, {"is_not", "<>"},
    {"gt", ">"}, {"lt", "<"}, {"gte", ">="}, {"lte", "<="},
};

struct SortKey {
    std::string_view key;
    std::string_view order;
};

// Also the order used when a rule set names no sort or an unknown one.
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

// Operands that are not strings are compared as their JSON text, so the number 1999 matches as
// "1999".
std::string text_operand(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// Reads an operand as a number and falls back to 0 instead of failing. True gives 1, so a rule can
// compare favorite with a JSON boolean; null, arrays and objects give 0.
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
        // The characters alone do not make a number: "1e" and "1-2" pass the loop, but conversion
        // stops after the 1, so both give 0.
        if (end != s.c_str() + s.size()) return 0;
        return d;
    }
    return 0;
}

int64_t saturate_days(double d) {
    if (std::isnan(d)) return 0;
    // The bound is 2 to the power 63, the first double too large for the result. Casting it or
    // anything beyond would be undefined, so such values, infinity included, are clamped. Within
    // range, 7.9 becomes 7.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);  // truncates toward zero
}

// now - days * 86400, held inside the 64-bit range.
int64_t cutoff(int64_t now, int64_t days) {
    // The widest day count times 86400 overflows 64 bits but fits easily in 128. For now =
    // 1700000000 and 30 days the result is 1700000000 - 2592000 = 1697408000.
    __int128 c = static_cast<__int128>(now) - static_cast<__int128>(days) * 86400;
    if (c > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (c < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(c);
}

}  // namespace

Result<SmartRules> deserialize_smart_rules(std::string_view text) {
    ZN_TRY_STATUS(check_json_depth(text));
    JsonReadProgress progress(text);
    RulesReader reader(text, progress);
    if (!Json::sax_parse(progress.begin(), progress.end(), &reader)) {
        if (reader.error()) return AppError::msg(*reader.error());
        return AppError::msg(describe_after("invalid rules", text, progress.after_token()));
    }
    // Reached only after a complete parse; after a failure the reader holds a partly filled rule
    // set.
    return reader.take();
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

// Each known rule adds one condition and one value together, which keeps values in the order of
// the question marks. With match "any", year gte 1990 and genre is "Jazz" give s.missing = 0 AND
// (s.year >= ? OR lower(COALESCE(g.name, '')) = lower(?)), with 1990.0 and "Jazz" bound. The limit
// is not part of the result.
CompiledRules compile_smart_rules(const SmartRules& rules, int64_t now) {
    CompiledRules out;
    std::vector<std::string> conditions;
    for (const auto& rule : rules.rules) {
        const Field* field = nullptr;
        for (const auto& f : kFields)
            if (f.name == rule.field) field = &f;
        // A rule with an unknown field is ignored, as is one whose operator does not suit the
        // field's kind. If none remain, the rule set selects as if it had no rules.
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
                // Only last_played has the negated form. A song never played has no date and
                // counts as not played within the days, hence the NULL test in its condition.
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
    // Any match text other than "any" joins with AND.
    const std::string_view sep = rules.match == "any" ? " OR " : " AND ";
    for (size_t i = 0; i < conditions.size(); ++i) {
        if (i) joined += sep;
        joined += conditions[i];
    }
    if (conditions.empty()) joined = "1";  // no condition: every present song
    // The parentheses matter: AND binds tighter than OR, so without them an "any" rule set would
    // let in missing songs through its second condition.
    out.where = fmt::format("s.missing = 0 AND ({})", joined);
    out.order_by = std::string(kAlbumOrder);
    if (rules.sort)
        for (const auto& s : kSorts)
            if (s.key == *rules.sort) out.order_by = std::string(s.order);
    return out;
}

}  // namespace zunavo
