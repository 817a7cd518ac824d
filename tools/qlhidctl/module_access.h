// SPDX-License-Identifier: MIT
// Discovery and one open session for the life of a command.
#ifndef QLHIDCTL_MODULE_ACCESS_H
#define QLHIDCTL_MODULE_ACCESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "device_choice.h"
#include "qlhid.h"

namespace qlhidctl {

// QLHID_Init on construction, QLHID_Terminate at the end.
class Discovery {
  public:
    Discovery();
    ~Discovery();
    Discovery(const Discovery &) = delete;
    Discovery &operator=(const Discovery &) = delete;

    int32_t count() const { return count_; }
    // Why no module was found, when the library knows more (the USB library
    // could not be loaded, or lacks an entry point); else empty.
    const std::string &detail() const { return detail_; }
    // What discovery saw of each module, for choosing one.
    std::vector<ModuleIdentity> modules() const;

  private:
    int32_t count_ = 0;
    std::string detail_;
};

// A session closed at the end.
class OpenSession {
  public:
    OpenSession() = default;
    ~OpenSession();
    OpenSession(const OpenSession &) = delete;
    OpenSession &operator=(const OpenSession &) = delete;

    QLHID_Session *get() const { return session_; }
    QLHID_Session **out() { return &session_; }

  private:
    QLHID_Session *session_ = nullptr;
};

// The wait limit every session the tool opens gets (--timeout; 0: each
// request's own), set with QLHID_SetTimeout right after QLHID_Open.
extern uint32_t session_timeout_ms;

// Opens the module `choice` picks for `command` and sets *index to its index,
// or reports why it cannot (no module, none or more than one that matches, the
// open failed). Gives 0 when the session is open, otherwise the exit code
// already reported.
int open_module(const Console &console, const std::string &command, const DeviceChoice &choice,
                const Discovery &discovery, OpenSession &session, int *index);

}  // namespace qlhidctl

#endif
