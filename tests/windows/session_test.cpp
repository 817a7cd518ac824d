// SPDX-License-Identifier: MIT
// Sessions through the real QLHIDLib.dll under Wine: the library loads the
// virtual libusb0.dll with LoadLibraryA, reads its Windows records, writes and
// reads frames through it, takes critical sections, and reports on standard
// output and through OutputDebugStringA.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qlhid.h"
#include "qlhid_vusb.h"
#include "usb/usb_records.h"

namespace {

// ---- What the test program reads back ----

std::string events(int32_t module) {
    char text[4096];
    EXPECT_GE(qlhid_vusb_events(module, text, sizeof text), 0);
    return text;
}

std::string host_faults(int32_t module) {
    char text[4096];
    EXPECT_GE(qlhid_vusb_host_faults(module, text, sizeof text), 0);
    return text;
}

std::string config_text(int32_t module, int32_t type) {
    std::vector<char> text(64 * 1024);
    EXPECT_GE(qlhid_vusb_config_text(module, type, text.data(), text.size()), 0);
    return text.data();
}

// The lines OutputDebugStringA sends, caught as the exception it raises.
std::mutex debug_mutex;
std::vector<std::string> debug_lines;

LONG CALLBACK catch_debug_string(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        const char *text = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
        std::lock_guard<std::mutex> guard(debug_mutex);
        debug_lines.emplace_back(text);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

class WindowsSession : public ::testing::Test {
  protected:
    void TearDown() override {
        for (QLHID_Session *session : sessions_) {
            EXPECT_EQ(QLHID_Close(session), QLHID_SUCCESS);
        }
    }

    // Serves the modules of `script` and runs discovery over them.
    void serve(const std::string &script, int32_t modules) {
        char error[256] = "";
        ASSERT_EQ(qlhid_vusb_load(script.c_str(), error, sizeof error), modules) << error;
        ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    }

    void react(int32_t module, const std::string &script) {
        char error[256] = "";
        ASSERT_EQ(qlhid_vusb_apply(module, script.c_str(), error, sizeof error), 0) << error;
    }

    QLHID_Session *open(int32_t index) {
        QLHID_Session *session = nullptr;
        EXPECT_EQ(QLHID_Open(index, &session), QLHID_SUCCESS);
        if (session != nullptr) {
            sessions_.push_back(session);
        }
        return session;
    }

    void close(QLHID_Session *session) {
        for (size_t i = 0; i < sessions_.size(); ++i) {
            if (sessions_[i] == session) {
                sessions_.erase(sessions_.begin() + static_cast<long>(i));
                break;
            }
        }
        EXPECT_EQ(QLHID_Close(session), QLHID_SUCCESS);
    }

    static std::string get_text(QLHID_Session *session, int32_t type, int32_t *status,
                                uint32_t capacity = 64 * 1024) {
        std::vector<uint8_t> buffer(capacity + 1, 0xEE);
        uint32_t length = capacity;
        *status = QLHID_GetConfig(session, type, buffer.data(), &length);
        if (*status != QLHID_SUCCESS) {
            return {};
        }
        EXPECT_GE(length, 1u);
        EXPECT_LE(length, capacity);
        EXPECT_EQ(buffer[length - 1], 0);
        return std::string(reinterpret_cast<const char *>(buffer.data()), length - 1);
    }

  private:
    std::vector<QLHID_Session *> sessions_;
};

// A text of `n` bytes that shows where each part came from.
std::string pattern_text(size_t n) {
    std::string text;
    for (size_t i = 0; text.size() < n; ++i) {
        text += "<" + std::to_string(i) + ">";
    }
    text.resize(n);
    return text;
}

TEST_F(WindowsSession, DiscoveryReadsTheRecordsOfLibusb0) {
    // Fields at every depth of the records: bus and device names, the device
    // descriptor, the configuration value, the interface and its endpoints.
    serve(
        "module vendor=0x2C7A product=0x0505 configuration=3 interface=2 "
        "in-endpoint=0x83 out-endpoint=0x04 in=64 out=512\n"
        "module vendor=0x1234 product=0x0504\n"
        "module vendor=0x1D6B product=0x0042 in=1000 out=4096\n",
        3);
    int32_t count = -1;
    ASSERT_EQ(QLHID_GetCount(&count), QLHID_SUCCESS);
    ASSERT_EQ(count, 2);  // the second module's vendor is not accepted

    struct Expected {
        uint16_t vendor, product;
        const char *bus, *device;
        uint8_t configuration, interface, in, out;
        uint16_t in_size, out_size;
    } expected[] = {
        // libusb-win32's names: one bus, and each device by its driver's number.
        {0x2C7A, 0x0505, "bus-0", "\\\\.\\libusb0-0001--0x2c7a-0x0505", 3, 2, 0x83, 0x04, 64, 512},
        {0x1D6B, 0x0042, "bus-0", "\\\\.\\libusb0-0003--0x1d6b-0x0042", 1, 0, 0x81, 0x01, 1000,
         2048},
    };
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const Expected &e = expected[i];
        QLHID_DeviceInfo info{};
        ASSERT_EQ(QLHID_GetDeviceInfo(i, &info), QLHID_SUCCESS);
        EXPECT_EQ(info.vendor_id, e.vendor);
        EXPECT_EQ(info.product_id, e.product);
        EXPECT_STREQ(info.bus_name, e.bus);
        EXPECT_STREQ(info.device_name, e.device);
        EXPECT_EQ(info.configuration_value, e.configuration);
        EXPECT_EQ(info.interface_number, e.interface);
        EXPECT_EQ(info.in_endpoint, e.in);
        EXPECT_EQ(info.out_endpoint, e.out);
        EXPECT_EQ(info.in_packet_size, e.in_size);
        EXPECT_EQ(info.out_packet_size, e.out_size);
    }
}

TEST_F(WindowsSession, OpenSetsUpTheInterfaceOrReportsWhyNot) {
    struct Case {
        const char *name;
        const char *refused_call;  // null: nothing refused
        int32_t result;
        const char *printed;
        const char *open_events;
    } cases[] = {
        {"accepted", nullptr, 0, "", "setconfiguration 3\nclaim 2\n"},
        {"configuration refused", "setconfiguration", -22,
         "usb_set_configuration bConfigurationValue: 3, ret: -22\n", "setconfiguration 3\n"},
        {"claim refused", "claim", -5, "usb_claim_interface ret: -5\n",
         "setconfiguration 3\nclaim 2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve("module configuration=3 interface=2 in-endpoint=0x83 out-endpoint=0x04\n", 1);
        if (c.refused_call != nullptr) {
            ASSERT_EQ(qlhid_vusb_force_result(0, c.refused_call, c.result), 0);
        }
        QLHID_Session *session = nullptr;
        ::testing::internal::CaptureStdout();
        const int32_t status = QLHID_Open(0, &session);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(events(0), c.open_events);
        if (c.refused_call != nullptr) {
            EXPECT_EQ(status, QLHID_ERROR_OPEN_FAILED);
            EXPECT_EQ(session, nullptr);
            EXPECT_EQ(qlhid_vusb_open_handles(0), 0);  // closed again
            continue;
        }
        ASSERT_EQ(status, QLHID_SUCCESS);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(qlhid_vusb_open_handles(0), 1);
        EXPECT_EQ(QLHID_Close(session), QLHID_SUCCESS);
        EXPECT_EQ(events(0), std::string(c.open_events) + "release 2\n");
        EXPECT_EQ(qlhid_vusb_open_handles(0), 0);
    }

    QLHID_Session *none = nullptr;
    EXPECT_EQ(QLHID_Open(1, &none), QLHID_ERROR_INVALID_PARAM);
    EXPECT_EQ(none, nullptr);
}

// libusb-win32 is the one USB library on Windows: a choice of libusb-1.0 is
// refused (the Java and Python bindings pass their choice to this call).
TEST_F(WindowsSession, OnlyLibusb01IsChosenAndBound) {
    int32_t backend = -1;
    ASSERT_EQ(QLHID_GetUsbBackend(&backend), QLHID_SUCCESS);
    EXPECT_EQ(backend, QLHID_USB_AUTO);  // nothing bound before the first Init
    EXPECT_EQ(QLHID_SetUsbBackend(QLHID_USB_LIBUSB_1_0), QLHID_ERROR_INVALID_PARAM);
    EXPECT_STREQ(QLHID_LastError(), "libusb-1.0 is not a USB backend of this platform");
    EXPECT_EQ(QLHID_SetUsbBackend(3), QLHID_ERROR_INVALID_PARAM);
    EXPECT_STREQ(QLHID_LastError(), "3 names no USB backend");
    serve("module\n", 1);
    ASSERT_EQ(QLHID_GetUsbBackend(&backend), QLHID_SUCCESS);
    EXPECT_EQ(backend, QLHID_USB_LIBUSB_0_1);
    QLHID_Session *session = open(0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(QLHID_SetUsbBackend(QLHID_USB_LIBUSB_0_1), QLHID_ERROR_INVALID_PARAM);
    EXPECT_STREQ(QLHID_LastError(),
                 "sessions are open; close them before choosing the USB backend");
    close(session);
    EXPECT_EQ(QLHID_SetUsbBackend(QLHID_USB_LIBUSB_0_1), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_Init(), QLHID_SUCCESS);
    ASSERT_EQ(QLHID_GetUsbBackend(&backend), QLHID_SUCCESS);
    EXPECT_EQ(backend, QLHID_USB_LIBUSB_0_1);
}

TEST_F(WindowsSession, ASecondOpenOfOneModuleFailsAsOnARealHost) {
    // libusb-win32 lets a second handle open the device and set its
    // configuration, and refuses it the interface the first one holds.
    serve("module\n", 1);
    QLHID_Session *first = open(0);
    ASSERT_NE(first, nullptr);
    QLHID_Session *second = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QLHID_Open(0, &second), QLHID_ERROR_OPEN_FAILED);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "usb_claim_interface ret: -5\n");
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(qlhid_vusb_open_handles(0), 1);
    EXPECT_EQ(events(0), "setconfiguration 1\nclaim 0\nsetconfiguration 1\nclaim 0\n");
    int32_t status = -1;
    get_text(first, 2, &status);
    EXPECT_EQ(status, QLHID_SUCCESS);  // the first session is untouched

    // Closing the first session gives the interface back.
    close(first);
    QLHID_Session *again = open(0);
    ASSERT_NE(again, nullptr);
    get_text(again, 2, &status);
    EXPECT_EQ(status, QLHID_SUCCESS);
}

// The virtual libusb0.dll's own entry points, as QLHIDLib.dll finds them.
struct UsbLibrary {
    UsbLibrary() : module(GetModuleHandleA("libusb0.dll")) {}
    template <typename Fn>
    Fn entry(const char *name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }
    HMODULE module;
};

TEST_F(WindowsSession, TheUsbLibraryFailsAsLibusbWin32Does) {
    using Find = int (*)();
    using GetBusses = usb_bus *(*)();
    using Open = usb_dev_handle *(*)(struct usb_device *);
    using HandleInt = int (*)(usb_dev_handle *, int);
    using Write = int (*)(usb_dev_handle *, int, const char *, int, int);
    using Read = int (*)(usb_dev_handle *, int, char *, int, int);
    serve("module in=64 out=64\n", 1);
    const UsbLibrary usb;
    ASSERT_NE(usb.module, nullptr);
    const auto find_busses = usb.entry<Find>("usb_find_busses");
    const auto find_devices = usb.entry<Find>("usb_find_devices");
    const auto get_busses = usb.entry<GetBusses>("usb_get_busses");
    const auto usb_open = usb.entry<Open>("usb_open");
    const auto usb_close = usb.entry<int (*)(usb_dev_handle *)>("usb_close");
    const auto set_configuration = usb.entry<HandleInt>("usb_set_configuration");
    const auto claim = usb.entry<HandleInt>("usb_claim_interface");
    const auto release = usb.entry<HandleInt>("usb_release_interface");
    const auto write = usb.entry<Write>("usb_interrupt_write");
    const auto read = usb.entry<Read>("usb_interrupt_read");
    ASSERT_TRUE(find_busses && find_devices && get_busses && usb_open && usb_close &&
                set_configuration && claim && release && write && read);
    find_busses();
    find_devices();
    ASSERT_NE(get_busses(), nullptr);
    struct usb_device *device = get_busses()->devices;
    ASSERT_NE(device, nullptr);

    usb_dev_handle *first = usb_open(device);
    usb_dev_handle *second = usb_open(device);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    char packet[64] = {0};
    const int kIo = -5, kInvalid = -22, kTimedOut = -116;
    const struct {
        const char *what;
        std::function<int()> call;
        int result;
    } steps[] = {
        {"write before the configuration", [&] { return write(first, 0x01, packet, 64, 100); },
         kInvalid},
        {"a configuration it lacks", [&] { return set_configuration(first, 2); }, kInvalid},
        {"its configuration", [&] { return set_configuration(first, 1); }, 0},
        {"write before the claim", [&] { return write(first, 0x01, packet, 64, 100); }, kInvalid},
        {"read before the claim", [&] { return read(first, 0x81, packet, 64, 100); }, kInvalid},
        {"an interface it lacks", [&] { return claim(first, 1); }, kInvalid},
        {"its interface", [&] { return claim(first, 0); }, 0},
        {"the second handle's configuration", [&] { return set_configuration(second, 1); }, 0},
        {"the interface the first handle holds", [&] { return claim(second, 0); }, kIo},
        {"writes through the second handle", [&] { return write(second, 0x01, packet, 64, 100); },
         kInvalid},
        {"release of what it does not hold", [&] { return release(second, 0); }, kInvalid},
        {"a read with nothing to read", [&] { return read(first, 0x81, packet, 64, 1); },
         kTimedOut},
        {"a write to the IN endpoint", [&] { return write(first, 0x81, packet, 64, 100); },
         kInvalid},
        {"a read from the OUT endpoint", [&] { return read(first, 0x01, packet, 64, 100); },
         kInvalid},
        {"a negative size", [&] { return write(first, 0x01, packet, -1, 100); }, kInvalid},
        {"no buffer", [&] { return read(first, 0x81, nullptr, 64, 100); }, kInvalid},
        {"no handle", [&] { return claim(nullptr, 0); }, kInvalid},
        {"closing the first handle", [&] { return usb_close(first); }, 0},
        {"a closed handle", [&] { return write(first, 0x01, packet, 64, 100); }, kInvalid},
        {"closing it again", [&] { return usb_close(first); }, kInvalid},
        {"the interface given back", [&] { return claim(second, 0); }, 0},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(step.call(), step.result) << step.what;
    }

    // The module goes: the open handle fails every call with EIO, and the
    // device it was found as opens no more.
    serve("module in=64 out=64\n", 1);
    const struct {
        const char *what;
        std::function<int()> call;
    } gone[] = {
        {"write", [&] { return write(second, 0x01, packet, 64, 100); }},
        {"read", [&] { return read(second, 0x81, packet, 64, 100); }},
        {"set configuration", [&] { return set_configuration(second, 1); }},
        {"claim", [&] { return claim(second, 0); }},
    };
    for (const auto &call : gone) {
        EXPECT_EQ(call.call(), kIo) << call.what;
    }
    EXPECT_EQ(usb_open(device), nullptr);
    EXPECT_EQ(usb_close(second), 0);
}

TEST_F(WindowsSession, TextsCrossInManyFramesBothWays) {
    // At packet size 64 a frame carries 28 payload bytes, at 1024 it carries 988.
    for (const char *sizes : {"in=64 out=64", "in=1024 out=1024", "in=64 out=1024"}) {
        SCOPED_TRACE(sizes);
        serve(std::string("module ") + sizes + "\n", 1);
        QLHID_Session *session = open(0);
        ASSERT_NE(session, nullptr);

        const std::string text = pattern_text(5000);
        EXPECT_EQ(QLHID_SetConfig(session, 2, text.c_str()), QLHID_SUCCESS);
        EXPECT_EQ(config_text(0, 2), text);
        int32_t status = 0;
        EXPECT_EQ(get_text(session, 2, &status), text);
        EXPECT_EQ(status, QLHID_SUCCESS);

        // An answer the buffer cannot hold: nothing written, the size needed reported.
        std::vector<uint8_t> small(100, 0xEE);
        uint32_t length = static_cast<uint32_t>(small.size());
        EXPECT_EQ(QLHID_GetConfig(session, 2, small.data(), &length), QLHID_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, text.size() + 1);
        EXPECT_EQ(small[0], 0xEE);
        EXPECT_EQ(host_faults(0), "");
        close(session);
    }
}

TEST_F(WindowsSession, RequestsGiveTheModulesAnswers) {
    serve(
        "module in=64 out=64\n"
        "match \"user=7 score=93\"\n",
        1);
    QLHID_Session *session = open(0);
    ASSERT_NE(session, nullptr);

    std::vector<uint8_t> buffer(4096);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(QLHID_PollMatchResult(session, buffer.data(), &length), QLHID_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data())), "user=7 score=93");
    EXPECT_EQ(length, std::strlen("user=7 score=93") + 1);

    react(0, "answer 10 \"face registered as 12\"\n");
    length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(QLHID_RegisterFace(session, "{\"user\":12}", buffer.data(), &length), QLHID_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data())), "face registered as 12");

    react(0, "status 1\n");
    EXPECT_EQ(QLHID_SetConfig(session, 3, "x=1"), QLHID_ERROR_DEVICE_FAILED);

    // A write the module takes only in part fails the request at once.
    react(0, "fail-writes 0 5\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QLHID_SetConfig(session, 3, "x=2"), QLHID_ERROR_SEND_FAILED);
    ::testing::internal::GetCapturedStdout();
}

TEST_F(WindowsSession, AFaultyFrameIsReportedOnTheDebuggerChannel) {
    serve("module in=64 out=64\n", 1);
    QLHID_Session *session = open(0);
    ASSERT_NE(session, nullptr);
    void *handler = AddVectoredExceptionHandler(1, catch_debug_string);
    ASSERT_NE(handler, nullptr);
    {
        std::lock_guard<std::mutex> guard(debug_mutex);
        debug_lines.clear();
    }
    SYSTEMTIME before{};
    GetLocalTime(&before);

    // A frame with a wrong checksum, then the good answer: the bad frame is
    // logged and skipped, and the answer still arrives.
    react(0, "begin\nfault bad-checksum 10 \"spoiled\"\nanswer 10 \"good\"\nend\n");
    int32_t status = -1;
    EXPECT_EQ(get_text(session, 2, &status), "good");
    EXPECT_EQ(status, QLHID_SUCCESS);

    // A continuation frame first ends the request at once.
    react(0, "fault continuation-first 10 \"" + pattern_text(100) + "\"\n");
    get_text(session, 2, &status);
    EXPECT_EQ(status, QLHID_ERROR_FRAME_ORDER);

    RemoveVectoredExceptionHandler(handler);
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(debug_mutex);
        lines = debug_lines;
    }
    ASSERT_EQ(lines.size(), 1u);
    // "<year><month><day><hour><minute><second><ms> checksum error:<sum> <checksum>\n"
    char date[16];
    std::snprintf(date, sizeof date, "%4d%02d%02d", before.wYear, before.wMonth, before.wDay);
    EXPECT_EQ(lines[0].compare(0, 8, date), 0) << lines[0];
    const size_t space = lines[0].find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_GE(space, 15u);  // 14 digits of date and time, then 1 to 3 of milliseconds
    EXPECT_LE(space, 17u);
    EXPECT_EQ(lines[0].find_first_not_of("0123456789"), space);
    EXPECT_EQ(lines[0].compare(space, 16, " checksum error:"), 0) << lines[0];
    EXPECT_EQ(lines[0].back(), '\n');
}

// A file's FNV-1a digest (64 bits), as the module reports it.
uint64_t fnv1a(const std::vector<uint8_t> &bytes) {
    uint64_t digest = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        digest = (digest ^ b) * 1099511628211ull;
    }
    return digest;
}

struct ProgressLog {
    std::mutex mutex;
    std::vector<int32_t> percents;
};

void record_progress(void *user, int32_t percent) {
    auto *log = static_cast<ProgressLog *>(user);
    std::lock_guard<std::mutex> guard(log->mutex);
    log->percents.push_back(percent);
}

TEST_F(WindowsSession, FilesAndUpgradesTravelFromAWindowsPath) {
    serve("module in=1024 out=1024\n", 1);
    QLHID_Session *session = open(0);
    ASSERT_NE(session, nullptr);

    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof folder, folder), 0u);
    const std::string path = std::string(folder) + "qlhid transfer.bin";
    ASSERT_NE(path.find('\\'), std::string::npos);
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    bytes[100] = 0x1A;  // a text-mode reader would stop here
    bytes[200] = '\r';
    bytes[201] = '\n';
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    for (uint32_t mode : {1u, 0u}) {
        SCOPED_TRACE(mode);
        ProgressLog progress;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(QLHID_SendFile(session, mode, path.c_str(), record_progress, &progress),
                  QLHID_SUCCESS);
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(progress.percents.empty());
        EXPECT_EQ(progress.percents.back(), 100);
        for (size_t i = 1; i < progress.percents.size(); ++i) {
            EXPECT_LE(progress.percents[i - 1], progress.percents[i]);
        }
    }
    DeleteFileA(path.c_str());

    ASSERT_EQ(qlhid_vusb_file_count(0), 2);
    for (int32_t i = 0; i < 2; ++i) {
        qlhid_vusb_file_info file{};
        ASSERT_EQ(qlhid_vusb_file(0, i, &file), 0);
        EXPECT_EQ(file.upgrade, i == 1 ? 1 : 0);
        EXPECT_STREQ(file.name, i == 0 ? "qlhid transfer.bin" : "");
        EXPECT_EQ(file.announced_size, bytes.size());
        EXPECT_EQ(file.received_size, bytes.size());
        EXPECT_EQ(file.digest, fnv1a(bytes));
    }
    EXPECT_EQ(host_faults(0), "");
}

TEST_F(WindowsSession, RequestsRunInParallelAcrossSessionsAndInTurnOnOne) {
    const std::string texts[2] = {pattern_text(300), pattern_text(3000)};
    serve("module in=64 out=64\nconfig 2 \"" + texts[0] + "\"\n" +
              "module in=1024 out=1024\nconfig 2 \"" + texts[1] + "\"\n",
          2);
    ASSERT_EQ(config_text(0, 2), texts[0]);
    ASSERT_EQ(config_text(1, 2), texts[1]);
    QLHID_Session *sessions[2] = {open(0), open(1)};
    ASSERT_NE(sessions[0], nullptr);
    ASSERT_NE(sessions[1], nullptr);

    // Two threads on each session: the session's lock keeps their frames apart.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const int which = t % 2;
            for (int i = 0; i < 25; ++i) {
                int32_t status = -1;
                if (get_text(sessions[which], 2, &status) != texts[which] ||
                    status != QLHID_SUCCESS) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(qlhid_vusb_message_count(0), 50);
    EXPECT_EQ(qlhid_vusb_message_count(1), 50);
    EXPECT_EQ(host_faults(0), "");
    EXPECT_EQ(host_faults(1), "");
}

}  // namespace
