// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace qlhidctl {

namespace {

std::vector<CLI::App *> commands_of(CLI::App *app) {
    return app->get_subcommands([](CLI::App *) { return true; });
}

std::string names_of(const std::vector<CLI::App *> &commands) {
    std::string text;
    for (const CLI::App *command : commands) {
        text += (text.empty() ? "" : ", ") + command->get_name();
    }
    return text;
}

// The option `word` names in `app` or the commands above it (their options
// are taken after the command as well).
const CLI::Option *find_option(CLI::App *app, const std::string &word) {
    for (CLI::App *level = app; level != nullptr; level = level->get_parent()) {
        if (const CLI::Option *option = level->get_option_no_throw(word)) {
            return option;
        }
    }
    return nullptr;
}

// "-d/--device": every name of an option; empty for an argument.
std::string option_names(const CLI::Option *option) {
    std::string text;
    for (const std::string &name : option->get_snames()) {
        text += (text.empty() ? "-" : "/-") + name;
    }
    for (const std::string &name : option->get_lnames()) {
        text += (text.empty() ? "--" : "/--") + name;
    }
    return text;
}

// "the options of info are ...": those of the command, then those of the
// commands above it, each once.
std::string options_allowed(CLI::App *app, const std::string &path) {
    std::vector<std::string> names;
    for (CLI::App *level = app; level != nullptr; level = level->get_parent()) {
        for (const CLI::Option *option : level->get_options()) {
            const std::string name = option_names(option);
            bool seen = name.empty();
            for (const std::string &other : names) {
                seen = seen || other == name;
            }
            if (!seen) {
                names.push_back(name);
            }
        }
    }
    std::string text = path.empty() ? "the options are " : "the options of " + path + " are ";
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    return text;
}

// The arguments a command takes ("TYPE TEXT"), and how many at most (-1: no limit).
std::string arguments_of(CLI::App *app, int *most) {
    std::string text;
    *most = 0;
    for (const CLI::Option *option : app->get_options()) {
        if (!option->get_positional() || !option_names(option).empty()) {
            continue;
        }
        text += (text.empty() ? "" : " ") + option->get_name();
        const int expected = option->get_items_expected_max();
        if (*most >= 0) {
            *most = expected >= CLI::detail::expected_max_vector_size ? -1 : *most + expected;
        }
    }
    return text;
}

// "-5" and "-0.5" are values, not options.
bool is_number(const std::string &word) {
    char *end = nullptr;
    std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0';
}

}  // namespace

CommandWords read_command_words(CLI::App *app, int argc, char **argv) {
    CommandWords words;
    CLI::App *level = app;
    int arguments = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            break;
        }
        if (word.size() > 1 && word[0] == '-' && !is_number(word)) {
            const bool long_name = word[1] == '-';
            const bool value_attached =
                long_name ? word.find('=') != std::string::npos : word.size() > 2;
            const std::string name = long_name ? word.substr(0, word.find('=')) : word.substr(0, 2);
            const CLI::Option *option = find_option(level, name);
            if (option == nullptr) {
                words.problem = "unknown option " + name +
                                (words.path.empty() ? "" : " for " + words.path) + "; " +
                                options_allowed(level, words.path);
                return words;
            }
            if (!value_attached && option->get_expected_max() > 0) {
                ++i;  // the option's value
            }
            continue;
        }
        const std::vector<CLI::App *> below = commands_of(level);
        if (below.empty()) {
            // An argument of the command.
            int most = 0;
            const std::string takes = arguments_of(level, &most);
            if (most >= 0 && ++arguments > most) {
                words.problem = "unexpected argument " + word + " for " + words.path + "; " +
                                words.path +
                                (takes.empty() ? " takes no argument" : " takes " + takes);
                return words;
            }
            continue;
        }
        CLI::App *next = nullptr;
        for (CLI::App *command : below) {
            if (command->check_name(word)) {
                next = command;
            }
        }
        if (next == nullptr) {
            words.problem = "unknown " + (words.path.empty() ? std::string() : words.path + " ") +
                            "command " + word + "; the commands are " + names_of(below);
            return words;
        }
        words.path += (words.path.empty() ? "" : " ") + next->get_name();
        level = next;
    }
    if (!commands_of(level).empty()) {
        words.problem = "no " + (words.path.empty() ? std::string() : words.path + " ") +
                        "command given; the commands are " + names_of(commands_of(level));
    }
    return words;
}

bool asks_for_json(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            return false;
        }
        if (std::strcmp(argv[i], "--json") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace qlhidctl
