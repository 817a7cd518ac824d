// Where qlhidctl writes: results to standard output (JSON objects with
// --json), errors to standard error, progress to the terminal or as lines.
#ifndef QLHIDCTL_CONSOLE_H
#define QLHIDCTL_CONSOLE_H

#include <cstdio>

namespace qlhidctl {

struct Console {
    bool json = false;
    FILE *out = stdout;       // results
    FILE *err = stderr;       // error lines
    FILE *progress = stdout;  // the progress bar or step lines
    bool progress_terminal = false;
    int progress_columns = 80;
};

// Sets up the console. With `json`, the process's standard output is moved to
// standard error, so the library's own diagnostic lines cannot mix with the
// JSON objects, which go to the original standard output alone.
Console open_console(bool json);

}  // namespace qlhidctl

#endif
