// SPDX-License-Identifier: MIT
// Module scenarios as text, for qlhid-sim (and for the bench, which can apply
// the same text to its modules).
//
// One directive a line; '#' starts a comment outside quotes. Numbers are
// decimal or 0x-hexadecimal, and may be negative where that makes sense.
// DATA is a quoted text ("..." with \\ \" \n \r \t \0 \xHH) or hex:HHHH...
// ("hex:" alone for no data).
//
//   module [vendor=N] [product=N] [configuration=N] [interface=N]
//          [in-endpoint=N] [out-endpoint=N] [in=N] [out=N]
//          [manufacturer-name=TEXT] [product-name=TEXT] [serial=TEXT]
//          [subclass=N] [protocol=N]
//       starts a module (in/out: the endpoints' wMaxPacketSize; an endpoint
//       address of 0: no such endpoint; subclass/protocol: the HID
//       interface's, 1 and 1 for a boot keyboard; TEXT is a
//       word or hex:HHHH..., the string descriptor's bytes, any of them). A script
//       without a module line describes one standard module; a script with
//       one must begin with it, and each further module line adds a module.
//
// Reactions, each used for one request instead of the module's own answer:
//   answer TYPE DATA [delay=MS]        one message
//   status VALUE [delay=MS]            a type-7 status with first data byte VALUE
//   fault KIND TYPE DATA [frame=N] [sub-protocol=N] [delay=MS]
//       the message's frames with one fault; KIND is one of bad-magic,
//       bad-sub-protocol, bad-checksum, continuation-first, first-frame-twice,
//       payload-beyond-capacity, payload-beyond-sent, index-beyond-count,
//       short-total, huge-total, mismatched-continuation, data-beyond-total,
//       zero-payload, claims-largest, short-frame, frame-twice, missing-frames
//   packet DATA [delay=MS]             one IN packet, exactly these bytes
//   begin / end                        the answer, status, fault and packet lines
//                                      between them are one reaction, sent in
//                                      order; a last line "vanish" before end:
//                                      then the module disappears
//   silence                            no answer
//   vanish                             the module disappears instead of answering
//   leftover TYPE DATA [frames=N]      the first N frames (1 unless given) now;
//                                      the rest ahead of the next request's answer
//
// At once:
//   unasked answer|status|fault|packet ...
//                                      a message (or packet) offered before any request
//   fail-writes FROM RESULT            OUT frames from the FROM-th on report RESULT
//   disappear                          every transfer fails from now on
//   match TEXT                         a result for a later match poll
//   config TYPE TEXT                   the text a read of configuration TYPE gives
//   keep-bytes N                       see Module::keep_bytes
//   unplug at=MS / plug at=MS          the module is pulled from the bus, or
//                                      plugged in again (as a new device),
//                                      MS milliseconds after qlhid-sim began
//                                      serving (hosts that follow a module's
//                                      life: the umockdev host)
//   unplug listed=N                    pulled as the host lists it the N-th
//                                      time; a plug due before that waits for it
//   signal NAME write=N | packet=N     the program under test gets signal NAME
//                                      (INT, TERM or HUP) when the module takes
//                                      its N-th OUT frame, or hands out its N-th
//                                      IN packet (0 = the first); see
//                                      Module::signal_program_at
#ifndef QLHID_SIM_SCRIPT_H
#define QLHID_SIM_SCRIPT_H

#include <functional>
#include <string>
#include <vector>

#include "model/module.h"

namespace qlhid::sim {

struct ModuleScript {
    ModuleDescription description;
    std::vector<std::function<void(Module &)>> steps;  // in the script's order
    bool serial_given = false;                         // the module line gave serial=
};

// False, with "line N: reason" in *error, when the text is not a valid script.
bool parse_script(const std::string &text, std::vector<ModuleScript> *modules, std::string *error);
bool load_script(const std::string &path, std::vector<ModuleScript> *modules, std::string *error);

// Queues the script's reactions and applies its other directives.
void apply_script(const ModuleScript &script, Module &module);

}  // namespace qlhid::sim

#endif
