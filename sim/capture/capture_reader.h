// SPDX-License-Identifier: MIT
// Reads the URB events of a USB capture: pcap or pcapng files (either byte
// order, microsecond or nanosecond time stamps) of Linux usbmon (link types
// 189 and 220) or Windows USBPcap (link type 249), as Wireshark, tshark,
// dumpcap and qlhid-sim --pcap write them. Records of other link types are
// skipped.
#ifndef QLHID_SIM_CAPTURE_READER_H
#define QLHID_SIM_CAPTURE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/usb_capture.h"

namespace qlhid::sim {

// False with *error set when the bytes are not a pcap or pcapng file, are cut
// short inside a block, or hold no USB record at all.
bool parse_capture(const std::vector<uint8_t> &bytes, std::vector<UrbEvent> *events,
                   std::string *error);
// The largest capture file read_capture takes: the events it gives take a few
// times the file's size.
constexpr size_t kMostCaptureBytes = 64u << 20;

// As parse_capture, from a regular file of at most kMostCaptureBytes; false
// with *error naming the path for anything else (a device, a FIFO, a folder,
// a larger file), which is refused without being read whole.
bool read_capture(const std::string &path, std::vector<UrbEvent> *events, std::string *error);

}  // namespace qlhid::sim

#endif
