// SPDX-License-Identifier: MIT
#include "console.h"

#include "host.h"

namespace qlhidctl {

Console open_console(bool json) {
    Console console;
    console.json = json;
    FILE *const real_out = stdout;
    console.out = real_out;
    console.err = stderr;
    console.progress = real_out;
    if (json) {
        if (FILE *out = divert_stream(stdout, console.err)) {
            console.out = out;
            console.progress = console.err;
        }
    }
    const TerminalKind kind = terminal_kind(console.progress);
    console.progress_terminal = kind.terminal;
    console.progress_sequences = kind.sequences;
    console.progress_columns = kind.columns;
    return console;
}

}  // namespace qlhidctl
