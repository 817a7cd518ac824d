// SPDX-License-Identifier: MIT
// What qlhid-sim leaves behind for tests to read once the program under test
// has ended. For module i (from 0) the folder DIR/module<i>/ holds:
//   messages.tsv   one line per complete message the module received: type,
//                  data length as announced, the first 64 data bytes it kept in
//                  hex (none for the data message of a transfer), tabs between
//   transfers.tsv  one line per OUT transfer the module recorded: its length,
//                  its first 48 bytes in hex
//   files.tsv      one line per completed file transfer or upgrade: its number,
//                  "upgrade" or "file", the name, the announced size, the size
//                  received, the FNV-1a digest of all its bytes (16 hex digits)
//   file<n>.bin    the bytes kept of transfer number n
//   events.log     the setup requests and unusual events on the device node
//   faults.log     what the module found wrong in what the host wrote
//   replay.log     with --replay: each write that differed from the capture
#ifndef QLHID_SIM_PORT_STATE_DIR_H
#define QLHID_SIM_PORT_STATE_DIR_H

#include <string>
#include <vector>

#include "model/module.h"

namespace qlhid::sim::port {

// The folder of module `index` under `dir`.
std::string module_state_dir(const std::string &dir, size_t index);

// Removes what an earlier run left for module `index`, so that a run that
// ends early never leaves results that look like its own.
bool clear_module_state(const std::string &dir, size_t index, std::string *error);

// Writes the files above for module `index`.
bool write_module_state(const std::string &dir, size_t index, const Module &module,
                        const std::vector<std::string> &events, std::string *error);

}  // namespace qlhid::sim::port

#endif
