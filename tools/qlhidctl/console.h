// SPDX-License-Identifier: MIT
// Where qlhidctl writes: results to standard output (JSON objects with
// --json), errors to standard error, progress to the terminal or as lines.
#ifndef QLHIDCTL_CONSOLE_H
#define QLHIDCTL_CONSOLE_H

#include <cstdio>

namespace qlhidctl {

struct Console {
    bool json = false;
    FILE *out = stdout;               // results
    FILE *err = stderr;               // error lines
    FILE *progress = stdout;          // the progress bar or step lines
    bool progress_terminal = false;   // the progress goes to a terminal or console
    bool progress_sequences = false;  // which takes virtual-terminal sequences
    int progress_columns = 80;
};

// Sets up the console. With `json`, what the library prints on standard
// output goes to standard error instead, so its diagnostic lines cannot mix
// with the JSON objects, which have the original standard output to
// themselves (done by pointing the C stream stdout elsewhere, see host.h; on
// POSIX file descriptor 1 is left alone). Standard error is never diverted:
// the USB library stays quiet unless --usb-debug (QLHID_SetUsbLogLevel).
Console open_console(bool json);

}  // namespace qlhidctl

#endif
