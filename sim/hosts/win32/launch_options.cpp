// SPDX-License-Identifier: MIT
#include "launch_options.h"

#include <vector>

namespace qlhid::sim::win32 {

// Each word ends in a newline, which options_from_text splits on, so a word survives the trip only
// if it has none itself.
std::string options_text(const port::Options &options) {
    std::string text;
    for (const std::string &word : options.words) {
        text += word;
        text += '\n';
    }
    return text;
}

bool options_from_text(const std::string &text, port::Options *options, std::string *error) {
    // Stands in the place of argv[0], the program name.
    std::vector<std::string> words = {"qlhid-sim"};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        words.push_back(text.substr(pos, end - pos));
        // After a final newline pos equals the size, so no empty word is added at the end.
        pos = end + 1;
    }
    // The program itself is not the library's to know; any name will do.
    words.push_back("--");
    words.push_back("program");
    // Pointers are taken only after the last push_back, since growth of words could move the
    // strings and leave them dangling.
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    return port::parse_options(static_cast<int>(argv.size()), argv.data(), options, error);
}

}  // namespace qlhid::sim::win32
