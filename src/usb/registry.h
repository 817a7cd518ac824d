// SPDX-License-Identifier: MIT
// The open sessions. A caller's handle is a number the registry handed out,
// never an address: a handle that names no open session (closed, made up, or
// of an earlier process image) is found to be none without being followed.
#ifndef QLHID_USB_REGISTRY_H
#define QLHID_USB_REGISTRY_H

#include <cstdint>

struct QLHID_Session;

namespace qlhid {

struct DeviceSession;

// Makes `session` live and gives its new handle.
QLHID_Session *register_session(DeviceSession *session);

// The live session a handle names, or null. Only for a caller that knows the
// session stays open meanwhile (single-threaded tests, fuzzers): a request
// takes a SessionTurn instead.
DeviceSession *session_of(QLHID_Session *handle);

// The frame sizes of a live session, read without waiting for its turn (they
// never change); false when the handle names no live session.
bool session_frame_sizes(QLHID_Session *handle, int32_t *read_size, int32_t *write_size);

// Sets the caller's wait limit of a live session (0: the library's own limits), or
// asks the call running on it to end (QLHID_Cancel), without waiting for its
// turn; false when the handle names no live session.
bool session_set_limit(QLHID_Session *handle, uint32_t limit_ms);
bool session_cancel(QLHID_Session *handle);

// Ends a session: takes it out of the registry, waits for the call that holds
// its turn, turns away the calls still waiting (they give
// QLHID_ERROR_INVALID_PARAM) and then gives the session, holding its lock, to
// the caller to release. Null when the handle names no live session, or when
// the calling thread holds the session's turn (a progress function).
DeviceSession *withdraw_session(QLHID_Session *handle);

// One call's turn on a session: waits, first come first served, for the
// session's lock and holds it until it goes. session() is null when the handle
// names no live session, when the session is closed before the turn comes, or
// when this thread holds the turn already (a progress function calling back).
class SessionTurn {
  public:
    explicit SessionTurn(QLHID_Session *handle);
    ~SessionTurn();
    SessionTurn(const SessionTurn &) = delete;
    SessionTurn &operator=(const SessionTurn &) = delete;

    DeviceSession *session() const { return session_; }

  private:
    DeviceSession *session_ = nullptr;
};

}  // namespace qlhid

#endif
