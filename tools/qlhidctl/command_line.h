// SPDX-License-Identifier: MIT
// What a command line that the parser refused gets wrong, said in the tool's
// own words: the command it names as far as it is understood, and the word
// that is no command, no option or one argument too many there, with what
// that place allows. Options and commands are read from the parser's own
// tables, so a new option needs nothing here.
#ifndef QLHIDCTL_COMMAND_LINE_H
#define QLHIDCTL_COMMAND_LINE_H

#include <string>

#include <CLI/CLI.hpp>

namespace qlhidctl {

struct CommandWords {
    std::string path;     // the command's words, "config get"; empty before the first
    std::string problem;  // what is wrong, with what is allowed; empty when nothing is found
};

// Reads argv as `app` would, without running anything.
CommandWords read_command_words(CLI::App *app, int argc, char **argv);

// Whether --json comes before any "--".
bool asks_for_json(int argc, char **argv);

}  // namespace qlhidctl

#endif
