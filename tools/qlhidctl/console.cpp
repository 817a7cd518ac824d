#include "console.h"

#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

namespace qlhidctl {

namespace {

int terminal_columns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    if (const char *columns = std::getenv("COLUMNS")) {
        const int value = std::atoi(columns);
        if (value > 0) {
            return value;
        }
    }
    return 80;
}

}  // namespace

Console open_console(bool json) {
    Console console;
    console.json = json;
    if (json) {
        std::fflush(stdout);
        const int results = dup(STDOUT_FILENO);
        FILE *out = results >= 0 ? fdopen(results, "w") : nullptr;
        if (out != nullptr && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
            console.out = out;
        } else if (out != nullptr) {
            std::fclose(out);
        }
        console.progress = stderr;
    }
    const int progress_fd = fileno(console.progress);
    console.progress_terminal = isatty(progress_fd) == 1;
    console.progress_columns = terminal_columns(progress_fd);
    return console;
}

}  // namespace qlhidctl
