// SPDX-License-Identifier: MIT
#include "capture/capture_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "capture/pcap_writer.h"

namespace qlhid::sim {
namespace {

struct Failure {
    std::string why;
};

// Little- or big-endian reads inside a byte range; every read is checked
// against the range, so a record cut short is an error, never a read past it.
class Reader {
  public:
    Reader(const uint8_t *bytes, size_t size, bool big_endian)
        : bytes_(bytes), size_(size), big_(big_endian) {}

    size_t size() const { return size_; }
    const uint8_t *at(size_t offset, size_t length) const {
        if (offset > size_ || length > size_ - offset) {
            throw Failure{"cut short"};
        }
        return bytes_ + offset;
    }
    uint8_t u8(size_t offset) const { return *at(offset, 1); }
    uint16_t u16(size_t offset) const { return static_cast<uint16_t>(number(offset, 2)); }
    uint32_t u32(size_t offset) const { return static_cast<uint32_t>(number(offset, 4)); }
    uint64_t u64(size_t offset) const { return number(offset, 8); }

  private:
    uint64_t number(size_t offset, size_t width) const {
        const uint8_t *p = at(offset, width);
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const size_t shift = 8 * (big_ ? width - 1 - i : i);
            value |= static_cast<uint64_t>(p[i]) << shift;
        }
        return value;
    }

    const uint8_t *bytes_;
    size_t size_;
    bool big_;
};

// Decodes one record of a USB link type; false when it is of another kind.
bool decode_usbmon(const Reader &record, size_t header_size, int64_t time_us, UrbEvent *event) {
    const uint8_t letter = record.u8(8);
    if (letter != 'S' && letter != 'C' && letter != 'E') {
        throw Failure{"a usbmon record of unknown type"};
    }
    event->kind = letter == 'S'   ? UrbEventKind::kSubmit
                  : letter == 'C' ? UrbEventKind::kComplete
                                  : UrbEventKind::kSubmitError;
    event->urb_id = record.u64(0);
    event->transfer = static_cast<TransferType>(record.u8(9) & 3);
    event->endpoint = record.u8(10);
    event->device = record.u8(11);
    event->bus = record.u16(12);
    event->has_setup = record.u8(14) == 0 && event->kind == UrbEventKind::kSubmit;
    event->time_us = time_us;
    event->status = static_cast<int32_t>(record.u32(28));
    event->length = record.u32(32);
    const uint32_t captured = record.u32(36);
    const uint8_t *setup = record.at(40, 8);
    std::copy(setup, setup + 8, event->setup.begin());
    event->interval = header_size >= 64 ? static_cast<int32_t>(record.u32(48)) : 0;
    // No more than the URB moved: a record claiming more data than its length
    // is cut to the length.
    const size_t available = record.size() - header_size;
    const size_t length = std::min<size_t>({captured, available, event->length});
    const uint8_t *data = record.at(header_size, length);
    event->data.assign(data, data + length);
    return true;
}

// USBPcap's status words for the cases replay tells apart.
int32_t usbpcap_status(uint32_t status) {
    if (status == 0) {
        return 0;
    }
    if (status == 0xC0010000u) {  // USBD_STATUS_CANCELED
        return kUrbCancelled;
    }
    if (status == 0xC0007000u) {  // USBD_STATUS_DEVICE_GONE
        return kUrbNoDevice;
    }
    return -71;  // any other failure: -EPROTO
}

void decode_usbpcap(const Reader &record, int64_t time_us, UrbEvent *event) {
    const uint16_t header_size = record.u16(0);
    if (header_size < 27) {
        throw Failure{"a USBPcap header shorter than 27 bytes"};
    }
    event->urb_id = record.u64(2);
    event->status = usbpcap_status(record.u32(10));
    const uint8_t info = record.u8(16);
    event->kind = (info & 1) != 0 ? UrbEventKind::kComplete : UrbEventKind::kSubmit;
    event->bus = record.u16(17);
    event->device = static_cast<uint8_t>(record.u16(19));
    event->endpoint = record.u8(21);
    event->transfer = static_cast<TransferType>(record.u8(22) & 3);
    event->length = record.u32(23);
    event->length_is_actual =
        !(event->kind == UrbEventKind::kComplete && (event->endpoint & 0x80) == 0);
    event->time_us = time_us;
    size_t data_at = header_size;
    if (event->transfer == TransferType::kControl && header_size >= 28 && record.u8(27) == 0 &&
        record.size() >= data_at + 8) {
        // The setup stage of a control transfer carries the setup packet.
        const uint8_t *setup = record.at(data_at, 8);
        std::copy(setup, setup + 8, event->setup.begin());
        event->has_setup = true;
        data_at += 8;
    }
    const size_t length =
        std::min<size_t>(event->length, record.size() - std::min(record.size(), data_at));
    const uint8_t *data = record.at(data_at, length);
    event->data.assign(data, data + length);
}

// Adds the record when its link type is one of USB's.
void add_record(uint32_t link_type, const uint8_t *bytes, size_t length, bool big_endian,
                int64_t time_us, std::vector<UrbEvent> *events) {
    UrbEvent event;
    if (link_type == kLinkTypeUsbLinux || link_type == kLinkTypeUsbLinuxMmapped) {
        const size_t header = link_type == kLinkTypeUsbLinux ? 48 : kUsbmonHeaderSize;
        const Reader record(bytes, length, big_endian);
        if (length < header) {
            throw Failure{"a usbmon record shorter than its header"};
        }
        decode_usbmon(record, header, time_us, &event);
    } else if (link_type == kLinkTypeUsbPcap) {
        decode_usbpcap(Reader(bytes, length, false), time_us, &event);
    } else {
        return;
    }
    events->push_back(std::move(event));
}

// The latest time an event can carry: a capture's stamps beyond it (about
// 292,000 years after 1970) saturate there.
constexpr int64_t kLatestUs = INT64_MAX;

// `units` of 1/per_second seconds in microseconds, saturating. per_second is a
// power of 10 up to 10^18 or of 2 up to 2^18 (time_resolution), so the
// fraction is exact either way.
int64_t scaled_time(uint64_t units, uint64_t per_second) {
    const uint64_t seconds = units / per_second;
    const uint64_t rest = units % per_second;
    const uint64_t fraction_us = per_second <= UINT64_MAX / 1000000 ? rest * 1000000 / per_second
                                                                    : rest / (per_second / 1000000);
    if (seconds > static_cast<uint64_t>(kLatestUs - 999999) / 1000000) {
        return kLatestUs;
    }
    return static_cast<int64_t>(seconds * 1000000 + fraction_us);
}

void parse_pcap(const std::vector<uint8_t> &bytes, std::vector<UrbEvent> *events) {
    const uint32_t magic = Reader(bytes.data(), bytes.size(), false).u32(0);
    const bool big = magic == 0xD4C3B2A1u || magic == 0x4D3CB2A1u;
    const bool nanoseconds = magic == 0xA1B23C4Du || magic == 0x4D3CB2A1u;
    const Reader file(bytes.data(), bytes.size(), big);
    const uint32_t link_type = file.u32(20) & 0x0FFFFFFFu;
    size_t offset = 24;
    while (offset < bytes.size()) {
        const uint64_t seconds = file.u32(offset);
        const uint64_t fraction = file.u32(offset + 4);
        const uint32_t captured = file.u32(offset + 8);
        const uint8_t *data = file.at(offset + 16, captured);
        // At most 2^32 seconds and 2^32 fractions: no overflow.
        const int64_t time_us = static_cast<int64_t>(seconds) * 1000000 +
                                static_cast<int64_t>(nanoseconds ? fraction / 1000 : fraction);
        add_record(link_type, data, captured, big, time_us, events);
        offset += 16 + static_cast<size_t>(captured);
    }
}

struct Interface {
    uint32_t link_type = 0;
    uint64_t per_second = 1000000;
};

// The time resolution option of an interface description block: units of
// 10^-n or 2^-n seconds. A resolution of whole seconds (n = 0), one beyond
// 10^-18 or 2^-18, and a missing option all give the default, microseconds.
uint64_t time_resolution(const Reader &block, size_t offset, size_t end) {
    uint64_t per_second = 1000000;
    while (offset + 4 <= end) {
        const uint16_t code = block.u16(offset);
        const uint16_t length = block.u16(offset + 2);
        if (code == 0) {
            break;
        }
        if (code == 9 && length >= 1) {
            const uint8_t value = block.u8(offset + 4);
            const unsigned exponent = value & 0x7Fu;
            if (exponent >= 1 && exponent <= 18) {
                per_second = 1;
                for (unsigned i = 0; i < exponent; ++i) {
                    per_second *= (value & 0x80u) != 0 ? 2 : 10;
                }
            }
        }
        offset += 4 + ((length + 3u) & ~3u);
    }
    return per_second;
}

void parse_pcapng(const std::vector<uint8_t> &bytes, std::vector<UrbEvent> *events) {
    bool big = false;
    std::vector<Interface> interfaces;
    size_t offset = 0;
    while (offset < bytes.size()) {
        const Reader probe(bytes.data(), bytes.size(), big);
        const uint32_t type = probe.u32(offset);
        if (type == 0x0A0D0D0Au) {
            // A new section: its own byte order and interfaces.
            const uint32_t order = Reader(bytes.data(), bytes.size(), false).u32(offset + 8);
            if (order != 0x1A2B3C4Du && order != 0x4D3C2B1Au) {
                throw Failure{"a pcapng section of unknown byte order"};
            }
            big = order == 0x4D3C2B1Au;
            interfaces.clear();
        }
        const Reader file(bytes.data(), bytes.size(), big);
        const uint32_t length = file.u32(offset + 4);
        if (length < 12 || length % 4 != 0) {
            throw Failure{"a pcapng block of length " + std::to_string(length)};
        }
        const Reader block(file.at(offset, length), length, big);
        if (type == 1) {
            Interface interface;
            interface.link_type = block.u16(8);
            interface.per_second = time_resolution(block, 16, length - 4);
            interfaces.push_back(interface);
        } else if (type == 6 || type == 2) {
            // Enhanced (6) and the older packet block (2).
            const uint32_t id = type == 6 ? block.u32(8) : block.u16(8);
            if (id >= interfaces.size()) {
                throw Failure{"a packet of an undescribed interface"};
            }
            const uint64_t units = (static_cast<uint64_t>(block.u32(12)) << 32) | block.u32(16);
            const uint32_t captured = block.u32(20);
            const uint8_t *data = block.at(28, captured);
            add_record(interfaces[id].link_type, data, captured, big,
                       scaled_time(units, interfaces[id].per_second), events);
        } else if (type == 3) {
            // A simple packet block: interface 0, no time stamp.
            if (interfaces.empty()) {
                throw Failure{"a packet of an undescribed interface"};
            }
            const uint32_t original = block.u32(8);
            const uint32_t captured = std::min<uint32_t>(original, length - 16);
            add_record(interfaces[0].link_type, block.at(12, captured), captured, big, 0, events);
        }
        offset += length;
    }
}

}  // namespace

bool parse_capture(const std::vector<uint8_t> &bytes, std::vector<UrbEvent> *events,
                   std::string *error) {
    std::vector<UrbEvent> parsed;
    try {
        const uint32_t magic = Reader(bytes.data(), bytes.size(), false).u32(0);
        if (magic == 0x0A0D0D0Au) {
            parse_pcapng(bytes, &parsed);
        } else if (magic == 0xA1B2C3D4u || magic == 0xD4C3B2A1u || magic == 0xA1B23C4Du ||
                   magic == 0x4D3CB2A1u) {
            parse_pcap(bytes, &parsed);
        } else {
            *error = "not a pcap or pcapng file";
            return false;
        }
    } catch (const Failure &failure) {
        *error = bytes.size() < 4 ? "not a pcap or pcapng file" : "damaged capture: " + failure.why;
        return false;
    }
    if (parsed.empty()) {
        *error = "the capture holds no USB transfers (usbmon or USBPcap)";
        return false;
    }
    *events = std::move(parsed);
    return true;
}

bool read_capture(const std::string &path, std::vector<UrbEvent> *events, std::string *error) {
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(path, failed);
    if (failed || !std::filesystem::exists(status)) {
        *error = path + ": cannot be read";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *error = path + ": not a regular file (a capture is read from a file)";
        return false;
    }
    const std::string too_large =
        path + ": larger than " + std::to_string(kMostCaptureBytes >> 20) +
        " MiB, the most a capture may hold (cut it, e.g. with editcap -r)";
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    if (!failed && size > kMostCaptureBytes) {
        *error = too_large;
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": cannot be read";
        return false;
    }
    // Read in pieces, never beyond the limit, however the file changes meanwhile.
    std::vector<uint8_t> bytes;
    char piece[64 * 1024];
    while (file.read(piece, sizeof piece) || file.gcount() > 0) {
        if (bytes.size() + static_cast<size_t>(file.gcount()) > kMostCaptureBytes) {
            *error = too_large;
            return false;
        }
        bytes.insert(bytes.end(), piece, piece + file.gcount());
    }
    if (file.bad()) {
        *error = path + ": cannot be read";
        return false;
    }
    if (!parse_capture(bytes, events, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace qlhid::sim
