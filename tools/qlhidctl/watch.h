// SPDX-License-Identifier: MIT
// qlhidctl watch: the modules that arrive and leave, one line (or JSON
// object) each, until Ctrl-C or, with --count, that many.
#ifndef QLHIDCTL_WATCH_H
#define QLHIDCTL_WATCH_H

#include "commands.h"

namespace qlhidctl {

int run_watch(const Invocation &invocation, int count);

}  // namespace qlhidctl

#endif
