#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zunavo {

// A large JSON text cut so that its reader can parse it a little at a time: its largest array
// (the songs of a big playlist, every album) is split between its elements into runs of
// about a given size, and each run parses on its own as "[" + run + "]". The head is the whole
// text with that array holding only its first run, small enough to parse and show at once.
struct JsonPieceSizes {
    // About how many bytes of the array's first elements the head keeps.
    std::size_t head_bytes = 32 * 1024;
    // About how many bytes each later run holds; a larger element is a run of its own.
    std::size_t piece_bytes = 256 * 1024;
};

struct JsonPieces {
    // Keys and indices from the top of the value down to the array, as a JSON array text:
    // ["songs"], or [] for an array that is the whole value.
    std::string path;
    // How many elements the whole array holds.
    std::size_t count = 0;
    // The whole text with the array holding only its first run.
    std::string head;
    // Byte offsets in the whole text: the comma after the head's run, the comma after each
    // later run but the last, and the array's closing bracket.
    std::vector<std::size_t> cuts;

    // How many runs follow the head's.
    std::size_t later_runs() const { return cuts.empty() ? 0 : cuts.size() - 1; }
    // Later run k of `json` (the text the pieces were cut from): the elements strictly between
    // cuts[k] and cuts[k+1], with the commas between them.
    std::string_view later_run(std::string_view json, std::size_t k) const;
};

// The cut of `json`, a well-formed UTF-8 JSON text, at the array that spreads the most of its
// bytes over its elements (the first of equals). Nothing when that array does not reach past
// one run, or when the text is not well-formed in a way the cut would notice (unbalanced
// brackets, an unterminated string).
std::optional<JsonPieces> cut_json_pieces(std::string_view json, const JsonPieceSizes& sizes = {});

// What the reader needs besides the head, as JSON text:
// {"path":[...],"count":N,"runs":[...],"tag":"..."}, with the address of each later run in order
// and the tag of the whole text.
std::string json_pieces_plan(const JsonPieces& pieces,
                             const std::vector<std::string>& run_addresses, const std::string& tag);

// How a list answer differs from one its reader already holds: the new list is the held one's
// with the elements after the first `front` and before the last `back` replaced by those of
// `middle`. The rest of the answer is read from the new text's head.
struct JsonListChange {
    // As JsonPieces::path; the same in both texts.
    std::string path;
    // How many elements the new list holds.
    std::size_t count = 0;
    // Leading and trailing elements the new list shares with the held one, text for text.
    std::size_t front = 0;
    std::size_t back = 0;
    // The new list's elements between them with the commas between them, a view of the new
    // text; empty when the new list only lost elements.
    std::string_view middle;
};

// The change from `held` to `json`, both well-formed texts cut at their largest list as
// cut_json_pieces chooses it. Nothing when the lists lie at different paths, when either text
// is not well-formed, or when the middle would be longer than `most` bytes.
std::optional<JsonListChange> json_list_change(std::string_view held, std::string_view json,
                                               std::size_t most);

// What the reader needs besides the head and the middle, as JSON text:
// {"path":[...],"count":N,"front":F,"back":B,"tag":"..."}, with the tag of the whole new text.
std::string json_change_plan(const JsonListChange& change, const std::string& tag);

}  // namespace zunavo
