// SPDX-License-Identifier: MIT
// Writes URB events as a pcap file of link type 220 (Linux usbmon, the
// 64-byte memory-mapped header), which Wireshark and tshark read as a capture
// made on a Linux host with usbmon.
#ifndef QLHID_SIM_PCAP_WRITER_H
#define QLHID_SIM_PCAP_WRITER_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "capture/usb_capture.h"

namespace qlhid::sim {

constexpr uint32_t kLinkTypeUsbLinux = 189;         // usbmon, 48-byte header
constexpr uint32_t kLinkTypeUsbLinuxMmapped = 220;  // usbmon, 64-byte header
constexpr uint32_t kLinkTypeUsbPcap = 249;          // USBPcap (Windows)
constexpr size_t kUsbmonHeaderSize = 64;

// The 24-byte pcap file header (microsecond time stamps, little-endian, link type 220).
std::vector<uint8_t> pcap_file_header();
// One pcap record: its 16-byte record header, the 64-byte usbmon header and the data.
std::vector<uint8_t> pcap_usbmon_record(const UrbEvent &event);

// Thread safety: write() may be called from any thread.
class PcapWriter {
  public:
    PcapWriter() = default;
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    // Creates (or truncates) the file and writes the file header. False with
    // *error set when it cannot.
    bool open(const std::string &path, std::string *error);
    // Appends one record and flushes it, so the file can be read while the
    // capture goes on. A failure is kept for close() to report.
    void write(const UrbEvent &event);
    // False with *error set when a write failed on the way.
    bool close(std::string *error);

  private:
    std::mutex mutex_;
    FILE *file_ = nullptr;
    std::string path_;
    bool failed_ = false;
};

}  // namespace qlhid::sim

#endif
