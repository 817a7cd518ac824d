// SPDX-License-Identifier: MIT
// Finding a word in a module's answer text.
#ifndef QLHID_COMMON_WORDS_H
#define QLHID_COMMON_WORDS_H

#include <string_view>

namespace qlhid {

// True when `word` occurs in `text` as a word of its own: neither preceded nor
// followed by an ASCII letter. Case-sensitive; digits, punctuation, spaces and
// the ends of the text all border a word, so "result:success" and
// "success,id:1" hold "success" and "unsuccessful" does not.
bool contains_word(std::string_view text, std::string_view word);

}  // namespace qlhid

#endif
