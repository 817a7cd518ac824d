// SPDX-License-Identifier: MIT
// Writes a captured exchange as a module script (script.h), to be edited by
// hand and run with qlhid-sim --script: the module line, then one reaction
// for each request the host made in the capture, in order, holding the
// packets the module sent for it.
#ifndef QLHID_SIM_EXCHANGE_SCRIPT_H
#define QLHID_SIM_EXCHANGE_SCRIPT_H

#include <string>

#include "capture/replay.h"

namespace qlhid::sim {

// `source` names the capture in the script's first comment. False with
// *error saying why when the exchange cannot become a script that --script
// takes (a module whose IN packets cannot carry a frame).
bool exchange_script(const CapturedExchange &exchange, const std::string &source,
                     std::string *script, std::string *error);

}  // namespace qlhid::sim

#endif
