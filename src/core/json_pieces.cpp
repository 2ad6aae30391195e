#include "core/json_pieces.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/json.h"

namespace zunavo {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The offset of the quote that closes the string opened at `open`, or kNone when it never
// closes. The bytes between are skipped with memchr: a quote after an odd run of backslashes
// is escaped.
std::size_t string_end(std::string_view s, std::size_t open) {
    std::size_t from = open + 1;
    for (;;) {
        const void* found = std::memchr(s.data() + from, '"', s.size() - from);
        if (found == nullptr) return kNone;
        const std::size_t quote =
            static_cast<std::size_t>(static_cast<const char*>(found) - s.data());
        std::size_t slashes = 0;
        while (quote - slashes > open + 1 && s[quote - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) return quote;
        from = quote + 1;
    }
}

enum Kind : unsigned char { kOther, kQuote, kOpen, kClose, kComma };

constexpr std::array<Kind, 256> kKinds = [] {
    std::array<Kind, 256> kinds{};
    kinds['"'] = kQuote;
    kinds['['] = kinds['{'] = kOpen;
    kinds[']'] = kinds['}'] = kClose;
    kinds[','] = kComma;
    return kinds;
}();

Kind kind_of(char c) {
    return kKinds[static_cast<unsigned char>(c)];
}

// The array to cut and the offsets of the commas between its elements.
struct Chosen {
    std::size_t open = 0;
    std::size_t close = 0;
    std::vector<std::size_t> commas;
};

// The array that spreads the most of the text over its elements: the most bytes in its
// elements but its largest one. So a list of albums is cut between albums, not inside the one
// album that holds most of it, and an array of two elements, one of which is a long list, gives
// way to that list. One pass: the commas of the arrays still open wait on one stack, and an
// array's own are copied out only when it closes as the best so far. Nothing for a text whose
// brackets do not balance or whose last string does not end.
std::optional<Chosen> array_to_cut(std::string_view s) {
    struct Open {
        std::size_t at;
        bool array;
        std::size_t element_start;
        std::size_t largest_element;
        std::size_t first_comma;
    };
    std::vector<Open> opens;
    std::vector<std::size_t> commas;
    std::optional<Chosen> best;
    std::size_t best_spread = 0;
    const auto end_element = [](Open& o, std::size_t at) {
        o.largest_element = std::max(o.largest_element, at - o.element_start);
        o.element_start = at;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        switch (kind_of(s[i])) {
            case kOther:
                break;
            case kQuote:
                i = string_end(s, i);
                if (i == kNone) return std::nullopt;
                break;
            case kOpen:
                opens.push_back(Open{i, s[i] == '[', i, 0, commas.size()});
                break;
            case kComma:
                if (!opens.empty() && opens.back().array) {
                    end_element(opens.back(), i);
                    commas.push_back(i);
                }
                break;
            case kClose: {
                if (opens.empty() || opens.back().array != (s[i] == ']')) return std::nullopt;
                Open& o = opens.back();
                if (o.array) {
                    end_element(o, i);
                    const std::size_t spread = (i - o.at) - o.largest_element;
                    if (!best || spread > best_spread) {
                        best = Chosen{o.at, i, {}};
                        best->commas.assign(
                            commas.begin() + static_cast<std::ptrdiff_t>(o.first_comma),
                            commas.end());
                        best_spread = spread;
                    }
                    commas.resize(o.first_comma);
                }
                opens.pop_back();
                break;
            }
        }
    }
    if (!opens.empty()) return std::nullopt;
    return best;
}

// The keys (their JSON text, quotes and escapes as written) and indices that lead from the top
// of the text to the value that starts at `target`.
std::string path_to(std::string_view s, std::size_t target) {
    struct Frame {
        bool array;
        std::size_t index = 0;
        bool expect_key = true;
        std::string_view key;
    };
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < target; ++i) {
        const char c = s[i];
        if (c == '"') {
            const std::size_t end = string_end(s, i);
            if (!frames.empty() && !frames.back().array && frames.back().expect_key) {
                frames.back().key = s.substr(i, end - i + 1);
                frames.back().expect_key = false;
            }
            i = end;
        } else if (c == '[' || c == '{') {
            frames.push_back(Frame{c == '[', 0, true, {}});
        } else if (c == ']' || c == '}') {
            frames.pop_back();
        } else if (c == ',' && !frames.empty()) {
            if (frames.back().array) {
                ++frames.back().index;
            } else {
                frames.back().expect_key = true;
            }
        }
    }
    std::string path = "[";
    for (const Frame& f : frames) {
        if (path.size() > 1) path += ',';
        if (f.array) {
            path += std::to_string(f.index);
        } else {
            path += f.key;
        }
    }
    path += ']';
    return path;
}

}  // namespace

std::optional<JsonPieces> cut_json_pieces(std::string_view json, const JsonPieceSizes& sizes) {
    const std::optional<Chosen> array = array_to_cut(json);
    if (!array) return std::nullopt;

    // The commas that end a run; a run's size is that of its own bytes, those strictly between
    // the brackets or commas around it.
    std::vector<std::size_t> cut_bytes;
    std::size_t run_start = array->open;
    std::size_t run_size = sizes.head_bytes;
    for (const std::size_t comma : array->commas) {
        if (comma - run_start - 1 >= run_size) {
            cut_bytes.push_back(comma);
            run_start = comma;
            run_size = sizes.piece_bytes;
        }
    }
    if (cut_bytes.empty()) return std::nullopt;
    cut_bytes.push_back(array->close);

    JsonPieces out;
    out.path = path_to(json, array->open);
    out.count = array->commas.size() + 1;
    out.head.reserve(cut_bytes.front() + (json.size() - array->close));
    out.head.append(json.substr(0, cut_bytes.front()));
    out.head.append(json.substr(array->close));
    out.cuts = std::move(cut_bytes);
    return out;
}

std::string_view JsonPieces::later_run(std::string_view json, std::size_t k) const {
    return json.substr(cuts[k] + 1, cuts[k + 1] - cuts[k] - 1);
}

namespace {

// The elements of a chosen array as [start, end) byte ranges of its text.
std::vector<std::pair<std::size_t, std::size_t>> element_spans(std::string_view s,
                                                               const Chosen& array) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (array.commas.empty()) {
        const std::string_view inside = s.substr(array.open + 1, array.close - array.open - 1);
        if (inside.find_first_not_of(" \t\r\n") == std::string_view::npos) return spans;
    }
    spans.reserve(array.commas.size() + 1);
    std::size_t start = array.open + 1;
    for (const std::size_t comma : array.commas) {
        spans.emplace_back(start, comma);
        start = comma + 1;
    }
    spans.emplace_back(start, array.close);
    return spans;
}

}  // namespace

std::optional<JsonListChange> json_list_change(std::string_view held, std::string_view json,
                                               std::size_t most) {
    const std::optional<Chosen> before = array_to_cut(held);
    const std::optional<Chosen> after = array_to_cut(json);
    if (!before || !after) return std::nullopt;
    JsonListChange change;
    change.path = path_to(json, after->open);
    if (change.path != path_to(held, before->open)) return std::nullopt;
    const auto old_spans = element_spans(held, *before);
    const auto new_spans = element_spans(json, *after);
    const auto text = [](std::string_view s, std::pair<std::size_t, std::size_t> span) {
        return s.substr(span.first, span.second - span.first);
    };
    const std::size_t shorter = std::min(old_spans.size(), new_spans.size());
    std::size_t front = 0;
    while (front < shorter && text(held, old_spans[front]) == text(json, new_spans[front])) ++front;
    std::size_t back = 0;
    while (back < shorter - front && text(held, old_spans[old_spans.size() - 1 - back]) ==
                                         text(json, new_spans[new_spans.size() - 1 - back]))
        ++back;
    change.count = new_spans.size();
    change.front = front;
    change.back = back;
    if (front + back < new_spans.size()) {
        const std::size_t from = new_spans[front].first;
        const std::size_t to = new_spans[new_spans.size() - 1 - back].second;
        if (to - from > most) return std::nullopt;
        change.middle = json.substr(from, to - from);
    }
    return change;
}

std::string json_change_plan(const JsonListChange& change, const std::string& tag) {
    return "{\"path\":" + change.path + ",\"count\":" + std::to_string(change.count) +
           ",\"front\":" + std::to_string(change.front) +
           ",\"back\":" + std::to_string(change.back) + ",\"tag\":" + dump_json(Json(tag)) + "}";
}

std::string json_pieces_plan(const JsonPieces& pieces,
                             const std::vector<std::string>& run_addresses,
                             const std::string& tag) {
    Json runs = Json::array();
    for (const std::string& address : run_addresses) runs.push_back(address);
    return "{\"path\":" + pieces.path + ",\"count\":" + std::to_string(pieces.count) +
           ",\"runs\":" + dump_json(runs) + ",\"tag\":" + dump_json(Json(tag)) + "}";
}

}  // namespace zunavo
