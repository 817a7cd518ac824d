// SPDX-License-Identifier: MIT
#include "capture/pcap_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qlhid::sim {
namespace {

constexpr uint32_t kPcapMagicMicroseconds = 0xA1B2C3D4;
constexpr uint32_t kSnapLength = 0x40000;

void put16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void put64(std::vector<uint8_t> &out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

char event_letter(UrbEventKind kind) {
    switch (kind) {
        case UrbEventKind::kSubmit:
            return 'S';
        case UrbEventKind::kComplete:
            return 'C';
        case UrbEventKind::kSubmitError:
            return 'E';
    }
    return 'E';
}

// What usbmon puts in flag_data: 0 when data follows, else why none does.
uint8_t data_flag(const UrbEvent &event) {
    if (!event.data.empty()) {
        return 0;
    }
    if (event.kind == UrbEventKind::kSubmit && event.is_in()) {
        return '<';
    }
    if (event.kind == UrbEventKind::kComplete && !event.is_in()) {
        return '>';
    }
    return 0;
}

}  // namespace

std::vector<uint8_t> pcap_file_header() {
    std::vector<uint8_t> out;
    put32(out, kPcapMagicMicroseconds);
    put16(out, 2);  // version 2.4
    put16(out, 4);
    put32(out, 0);  // time zone
    put32(out, 0);  // accuracy
    put32(out, kSnapLength);
    put32(out, kLinkTypeUsbLinuxMmapped);
    return out;
}

std::vector<uint8_t> pcap_usbmon_record(const UrbEvent &event) {
    const int64_t seconds = event.time_us / 1000000;
    const auto microseconds = static_cast<uint32_t>(event.time_us % 1000000);
    const size_t captured = std::min<size_t>(event.data.size(), kSnapLength - kUsbmonHeaderSize);
    const auto record_length = static_cast<uint32_t>(kUsbmonHeaderSize + captured);

    std::vector<uint8_t> out;
    out.reserve(16 + record_length);
    put32(out, static_cast<uint32_t>(seconds));
    put32(out, microseconds);
    put32(out, record_length);
    put32(out, record_length);

    put64(out, event.urb_id);
    out.push_back(static_cast<uint8_t>(event_letter(event.kind)));
    out.push_back(static_cast<uint8_t>(event.transfer));
    out.push_back(event.endpoint);
    out.push_back(event.device);
    put16(out, event.bus);
    out.push_back(event.has_setup ? 0 : '-');
    out.push_back(data_flag(event));
    put64(out, static_cast<uint64_t>(seconds));
    put32(out, microseconds);
    put32(out, static_cast<uint32_t>(event.status));
    put32(out, event.length);
    put32(out, static_cast<uint32_t>(captured));
    if (event.has_setup) {
        out.insert(out.end(), event.setup.begin(), event.setup.end());
    } else {
        out.insert(out.end(), 8, 0);
    }
    put32(out, static_cast<uint32_t>(event.interval));
    put32(out, 0);  // start frame
    // The URB's transfer flags: URB_DIR_IN for transfers to the host.
    put32(out, event.is_in() ? 0x200u : 0u);
    put32(out, 0);  // isochronous descriptors
    out.insert(out.end(), event.data.begin(),
               event.data.begin() + static_cast<std::ptrdiff_t>(captured));
    return out;
}

PcapWriter::~PcapWriter() {
    std::string ignored;
    close(&ignored);
}

bool PcapWriter::open(const std::string &path, std::string *error) {
    std::lock_guard<std::mutex> guard(mutex_);
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    failed_ = false;
    const std::vector<uint8_t> header = pcap_file_header();
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() ||
        std::fflush(file_) != 0) {
        *error = path + ": cannot be written";
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

void PcapWriter::write(const UrbEvent &event) {
    const std::vector<uint8_t> record = pcap_usbmon_record(event);
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ == nullptr || failed_) {
        return;
    }
    failed_ = std::fwrite(record.data(), 1, record.size(), file_) != record.size() ||
              std::fflush(file_) != 0;
}

bool PcapWriter::close(std::string *error) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ == nullptr) {
        return true;
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed_ || !closed) {
        *error = path_ + ": the capture could not be written in full";
        return false;
    }
    return true;
}

}  // namespace qlhid::sim
