/*
 * Turns a backup into JSON text and back, and turns its fields into the patch that restores them.
 * Reading takes two steps: `read_placed` parses the whole text and notes where each value of the
 * outer levels ended, then `Reader` walks the parsed value and uses those positions to say where a
 * refused value stands. The two steps share path strings such as "fields/year", or "0/6" in the
 * array form, so both have to build them in the same way.
 */
#include "tags/backup.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <vector>

#include "core/args.h"
#include "core/json_text.h"

namespace zunavo {

// The two names written here are the ones `Reader::backup` looks up; a name changed on one side
// only turns stored backups into "missing field" failures.
std::string backup_to_json_text(const Backup& b) {
    Json out = Json::object();
    out["fields"] = tag_fields_to_json(b.fields);
    out["cover_touched"] = b.cover_touched;
    return out.dump();
}

namespace {

// A stored text read into a value, with where each value of the two outer levels ended, so
// that a refused value can be placed. Keys given twice on those levels are refused.
struct Placed {
    Json value;
    std::map<std::string, size_t> ends;  // "", "fields", "fields/title", "1/3", ...
};

struct Failure {
    std::string message;
    size_t taken;
};

// One parser callback keeps three stacks in step with the nesting: `keys` and `indexes` get an
// entry for each open object or array, `path` a step for each value below the root. For
// {"fields":{"title":"A"}} the ends are noted in the order "fields/title", "fields", "", since a
// container ends after its content.
Result<Placed> read_placed(const std::string& text) {
    JsonReadProgress progress(text);
    Placed out;
    std::vector<std::string> path;            // key or index of each open level
    std::vector<std::set<std::string>> keys;  // keys seen per open object
    std::vector<size_t> indexes;              // next index per open array, SIZE_MAX for objects
    std::optional<Failure> failure;
    auto current = [&] {
        std::string p;
        for (const auto& s : path) p += p.empty() ? s : "/" + s;
        return p;
    };
    // Depth 0 is the root, 1 its members and 2 their members; deeper values leave no entry. The
    // root has no path step, so nothing is popped for it. A number has its own end position
    // because only the character after it shows that it is over.
    auto ended = [&](int depth, bool number) {
        if (depth <= 2)
            out.ends[current()] = number ? progress.after_number() : progress.after_token();
        if (!path.empty() && depth >= 1) path.pop_back();
    };
    auto next_element = [&](int depth) {
        // An element of an array opens its own path step.
        if (depth >= 1 && !indexes.empty() && indexes.back() != SIZE_MAX)
            path.push_back(std::to_string(indexes.back()++));
    };
    const Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start:
                // The step has to be pushed before the new container's own index entry, while
                // `indexes.back()` still belongs to the parent array.
                next_element(depth);
                keys.emplace_back();
                indexes.push_back(event == E::array_start ? 0 : SIZE_MAX);
                break;
            case E::key: {
                const std::string k = parsed.get<std::string>();
                // Only the first duplicate is kept, and parsing goes on after it. A syntax error
                // further on therefore wins, as the exception returns before `failure` is looked
                // at.
                if (depth <= 2 && !keys.back().insert(k).second && !failure)
                    failure =
                        Failure{fmt::format("duplicate field `{}`", k), progress.after_token()};
                path.push_back(k);
                break;
            }
            case E::object_end:
            case E::array_end:
                keys.pop_back();
                indexes.pop_back();
                ended(depth, false);
                break;
            case E::value:
                next_element(depth);
                ended(depth, parsed.is_number());
                break;
        }
        return true;
    };
    try {
        out.value = Json::parse(progress.begin(), progress.end(), cb);
    } catch (const Json::exception& e) {
        return AppError::msg(read_error_text(e, text, progress.after_token()));
    }
    if (failure) return AppError::msg(describe_after(failure->message, text, failure->taken));
    return out;
}

// Reads the record at `at` of the placed text; failures carry where they happened.
class Reader {
  public:
    // Both arguments are kept as references, so they must outlive the reader.
    Reader(const Placed& placed, const std::string& text) : placed_(placed), text_(text) {}

    // A path with no noted end is placed at the end of the text.
    AppError fail(const std::string& message, const std::string& at) const {
        const auto it = placed_.ends.find(at);
        const size_t taken = it == placed_.ends.end() ? text_.size() : it->second;
        return AppError::msg(describe_after(message, text_, taken));
    }

    // The member `key` (index `index` in the array form) of the record at `at`, or nothing when
    // it is missing.
    const Json* member(const Json& record, const std::string& key, size_t index, std::string& where,
                       const std::string& at) const {
        // `where` is set even when the member is missing. With `at` "fields" and key "year" it
        // becomes "fields/year"; in the array form, with `at` "0" and index 6, it becomes "0/6".
        // The record must have passed `shape` first, since whatever is not an object is treated as
        // an array here.
        const std::string prefix = at.empty() ? "" : at + "/";
        if (record.is_object()) {
            where = prefix + key;
            const auto it = record.find(key);
            return it == record.end() ? nullptr : &*it;
        }
        where = prefix + std::to_string(index);
        return index < record.size() ? &record[index] : nullptr;
    }

    Result<TagFields> fields(const Json& v, const std::string& at) const {
        // The order is also the position in the array form, and the loop picks the type by it: 0
        // to 5 are texts, 6 to 8 numbers, 9 the lyrics, 10 the flag. The first six must stand in
        // the order of `kTagTextFields`, which is indexed with the same `i`.
        static const char* const kKeys[] = {"title",    "artist", "album",     "albumArtist",
                                            "composer", "genre",  "year",      "track",
                                            "disc",     "lyrics", "hasArtwork"};
        ZN_TRY_STATUS(shape(v, at, "struct TagFields", 11));
        TagFields f;
        for (size_t i = 0; i < 11; ++i) {
            std::string where;
            const Json* m = member(v, kKeys[i], i, where, at);
            if (i == 10) {
                if (!m) return fail("missing field `hasArtwork`", at);
                if (!m->is_boolean()) return fail(invalid_type_reason(*m, "a boolean"), where);
                f.has_artwork = m->get<bool>();
                continue;
            }
            // A missing or null text or number leaves the field without a value; the artwork flag
            // above must be present and a boolean.
            if (!m || m->is_null()) continue;
            if (i >= 6 && i <= 8) {
                // Whole numbers above the signed range are held as unsigned, so
                // 9223372036854775808 is refused here instead of wrapping to a negative number.
                // 2024.0 is refused too, as it is not an integer value.
                if (!m->is_number_integer() ||
                    (m->is_number_unsigned() && m->get<uint64_t>() > uint64_t(INT64_MAX)))
                    return fail(invalid_type_reason(*m, "i64"), where);
                (i == 6 ? f.year : i == 7 ? f.track : f.disc) = m->get<int64_t>();
                continue;
            }
            if (!m->is_string()) return fail(invalid_type_reason(*m, "a string"), where);
            (i == 9 ? f.lyrics : f.*kTagTextFields[i].fields) = m->get<std::string>();
        }
        return f;
    }

    Result<Backup> backup(const Json& v) const {
        ZN_TRY_STATUS(shape(v, "", "struct Backup", 2));
        Backup b;
        std::string where;
        const Json* fields_v = member(v, "fields", 0, where, "");
        if (!fields_v) return fail("missing field `fields`", "");
        // `where` now holds the path of the fields record and serves as the base for its members;
        // the next `member` call overwrites it.
        ZN_TRY(b.fields, fields(*fields_v, where));
        const Json* touched = member(v, "cover_touched", 1, where, "");
        if (!touched) return fail("missing field `cover_touched`", "");
        if (!touched->is_boolean()) return fail(invalid_type_reason(*touched, "a boolean"), where);
        b.cover_touched = touched->get<bool>();
        return b;
    }

  private:
    // An object, or an array of exactly `n` values.
    Status shape(const Json& v, const std::string& at, const char* name, size_t n) const {
        if (v.is_object()) return {};
        if (v.is_array()) {
            if (v.size() < n)
                return fail(fmt::format("invalid length {}, expected {} with {} elements", v.size(),
                                        name, n),
                            at);
            if (v.size() > n)
                return fail(
                    fmt::format("invalid length {}, expected fewer elements in array", v.size()),
                    at);
            return {};
        }
        return fail(invalid_type_reason(v, name), at);
    }

    const Placed& placed_;
    const std::string& text_;
};

}  // namespace

Result<Backup> backup_from_json_text(const std::string& text) {
    ZN_TRY(const Placed placed, read_placed(text));
    return Reader(placed, text).backup(placed.value);
}

// `has_artwork` has no part in the patch. A backup with year 1999 and no track gives "1999" and
// "", so a value added by the edit is emptied again.
TagPatch restore_patch(const TagFields& f) {
    auto text = [](const std::optional<std::string>& v) { return v.value_or(std::string()); };
    auto number = [](const std::optional<int64_t>& v) {
        return v ? std::to_string(*v) : std::string();
    };
    TagPatch p;
    for (const auto& ref : kTagTextFields) p.*ref.patch = text(f.*ref.fields);
    p.year = number(f.year);
    p.track = number(f.track);
    p.disc = number(f.disc);
    p.lyrics = text(f.lyrics);
    return p;
}

}  // namespace zunavo
