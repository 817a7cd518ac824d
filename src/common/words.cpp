// SPDX-License-Identifier: MIT
#include "common/words.h"

namespace qlhid {

namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool contains_word(std::string_view text, std::string_view word) {
    if (word.empty()) {
        return false;
    }
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        const bool starts = at == 0 || !is_letter(text[at - 1]);
        const bool ends = end == text.size() || !is_letter(text[end]);
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

}  // namespace qlhid
