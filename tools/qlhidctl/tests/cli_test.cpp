// SPDX-License-Identifier: MIT
// qlhidctl's commands run against virtual modules: qlhid-sim serves them on an
// emulated USB bus, and the tool reaches them through the real libusb-0.1 or,
// on Linux, the real libusb-1.0: ctest runs every case once per library and
// names it in QLHID_USB (libusb-0.1 when the environment names none).
// What the module received is read back from qlhid-sim's state folder. On
// Windows the same cases run qlhidctl.exe through the Windows qlhid-sim and the
// virtual libusb0.dll.
#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "command_line.h"
#include "start_process.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string read_all(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#if defined(_WIN32)
HANDLE inheritable_file(const std::string &path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The program's exit code, or -1 when it cannot be started.
int run_program(const std::vector<std::string> &argv, const std::string &out_path,
                const std::string &err_path) {
    std::string line = qlhid::sim::win32::command_line(argv);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_file("NUL", false);
    startup.hStdOutput = inheritable_file(out_path, true);
    startup.hStdError = inheritable_file(err_path, true);
    PROCESS_INFORMATION process{};
    const bool started = qlhid::sim::win32::start_process(line, startup, process, "cli_test");
    const DWORD start_error = started ? 0 : GetLastError();
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        CloseHandle(handle);
    }
    if (!started) {
        std::fprintf(stderr, "CreateProcessA: error %lu\n", start_error);
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// Text written in the C runtime's text mode, with "\n" line ends.
std::string console_text(std::string text) {
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}
#else
int run_program(const std::vector<std::string> &argv, const std::string &out_path,
                const std::string &err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string console_text(std::string text) {
    return text;
}
#endif

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "636f6e66" followed by the command code and the text length, little-endian.
std::string hex_le32(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF,
                  (value >> 16) & 0xFF, value >> 24);
    return text;
}

std::string block(uint32_t command, uint32_t text_length = 0) {
    return "10\t12\t636f6e66" + hex_le32(command) + hex_le32(text_length);
}

class Qlhidctl : public ::testing::Test {
  protected:
    void SetUp() override {
#if !defined(_WIN32)
        // Run by hand without a choice: libusb-0.1, as the cases then expect.
        setenv("QLHID_USB", "libusb-0.1", 0);
#endif
        std::random_device seed;
        for (;;) {
            dir_ = fs::temp_directory_path() / ("qlhidctl-test-" + std::to_string(seed()));
            std::error_code error;
            if (fs::create_directory(dir_, error)) {
                break;
            }
            ASSERT_FALSE(error) << error.message();
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string write(const std::string &name, const std::string &content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    std::string state() const {
        return (dir_ / "state").string();
    }

    // Runs `program` with stdout and stderr caught in files.
    Outcome spawn(const std::vector<std::string> &argv) {
        const std::string out_path = (dir_ / "stdout").string();
        const std::string err_path = (dir_ / "stderr").string();
        Outcome run;
        run.exit_code = run_program(argv, out_path, err_path);
        if (run.exit_code < 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
        }
        run.out = console_text(read_all(out_path));
        run.err = console_text(read_all(err_path));
        return run;
    }

    // qlhid-sim [sim_args] --state-dir STATE -- qlhidctl [tool_args]
    Outcome sim(std::vector<std::string> sim_args, const std::vector<std::string> &tool_args) {
        std::vector<std::string> argv = {QLHID_SIM_PATH};
        argv.insert(argv.end(), sim_args.begin(), sim_args.end());
        argv.insert(argv.end(), {"--state-dir", state(), "--", QLHIDCTL_PATH});
        argv.insert(argv.end(), tool_args.begin(), tool_args.end());
        return spawn(argv);
    }

    // One module driven by a script of the given lines.
    Outcome scripted(const std::string &script, const std::vector<std::string> &tool_args) {
        return sim({"--script", write("module.script", script + "\n")}, tool_args);
    }

    Outcome tool(const std::vector<std::string> &tool_args) {
        std::vector<std::string> argv = {QLHIDCTL_PATH};
        argv.insert(argv.end(), tool_args.begin(), tool_args.end());
        return spawn(argv);
    }

    // What module `i` received, one "type<TAB>length<TAB>hex" line per message.
    std::vector<std::string> messages(int i = 0) const {
        return lines_of(
            read_all(fs::path(state()) / ("module" + std::to_string(i)) / "messages.tsv"));
    }
    std::vector<std::string> files() const {
        return lines_of(read_all(fs::path(state()) / "module0" / "files.tsv"));
    }
    std::string received_file(int n) const {
        return read_all(fs::path(state()) / "module0" / ("file" + std::to_string(n) + ".bin"));
    }

    fs::path dir_;
};

std::string describe(const Outcome &run) {
    return "exit " + std::to_string(run.exit_code) + "\n--- stdout\n" + run.out + "--- stderr\n" +
           run.err;
}

#if !defined(_WIN32)
// True when the tool reaches the modules through libusb-1.0 in this run
// (Linux only: Windows has libusb-0.1 alone).
bool through_libusb1() {
    const char *name = std::getenv("QLHID_USB");
    return name != nullptr && std::string(name) == "libusb-1.0";
}
#endif

#if defined(_WIN32)
// libusb-win32 says that a module is gone with an I/O error, and gives no
// handle for it.
const char *const kGone = "-5 Input/output error";
const char *const kGoneAtOpen = "usb_open gave no handle";
#else
const char *const kGone = "-19 No such device";
const char *const kGoneAtOpen = "usb_set_configuration(1) failed: -19 No such device";
#endif

// A stalled OUT endpoint: the kernel completes the URB with -EPIPE, which
// Linux's libusb-0.1 does not look at: it reports nothing written. libusb-1.0
// reports the stall, and libusb-win32 gives the driver's error.
std::string stalled_write() {
#if !defined(_WIN32)
    if (!through_libusb1()) {
        return "usb_interrupt_write wrote 0 of the 52 bytes of frame 1 of 1";
    }
#endif
    return "usb_interrupt_write of frame 1 of 1 (52 bytes) failed: -32 Broken pipe";
}

size_t line_count(const std::string &text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A pseudo-random file of `size` bytes.
std::string file_content(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char &c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

TEST_F(Qlhidctl, EachCommandSendsTheRequestItNames) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {{"info"}, {"8\t4\t6769666f"}},
        {{"config", "get", "3"}, {block(335)}},
        {{"config", "get", "7"}, {block(142)}},
        {{"config", "set", "6", "abc"}, {block(30, 3), "10\t3\t616263"}},
        {{"register", "face", "f1"}, {block(109, 2), "10\t2\t6631"}},
        {{"register", "palm", "p"}, {block(200, 1), "10\t1\t70"}},
        {{"merge-palm"}, {block(201)}},
        {{"snapshot"}, {block(53)}},
        {{"snapshot", "--type", "1"}, {block(51)}},
        {{"poll"}, {block(22)}},
        {{"data", "13", "x"}, {block(202, 1), "10\t1\t78"}},
        {{"data", "5"}, {block(122)}},
        {{"reboot"}, {"9\t8\t6865727403000000"}},
        {{"reboot", "--mode", "1"}, {"9\t8\t6865727404000000"}},
        // The global options may also follow the command.
        {{"poll", "-d", "0", "--json"}, {block(22)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const Outcome run = sim({}, c.args);
        EXPECT_EQ(run.exit_code, 0) << describe(run);
        EXPECT_EQ(messages(), c.sent) << describe(run);
    }
}

TEST_F(Qlhidctl, AnswersArePrintedAsTextOrAsAHexDump) {
    struct Case {
        const char *script;
        const char *text_output;
        json answer;
        const char *answer_hex;  // null: no such field
        size_t length;
    };
    const Case cases[] = {
        {"answer 10 \"face_threshold:80\"", "face_threshold:80\n", "face_threshold:80", nullptr,
         17},
        {"answer 0 \"two\\nlines\\n\"", "two\nlines\n", "two\nlines\n", nullptr, 10},
        {"answer 10 \"caf\\xc3\\xa9\"", "caf\xc3\xa9\n", "caf\xc3\xa9", nullptr, 5},
        {"answer 10 hex:", "\n", "", nullptr, 0},
        {"answer 10 hex:00ff41",
         "00000000  00 ff 41                                          |..A|\n", nullptr, "00ff41",
         3},
        {"answer 10 \"bell\\x07\"",
         "00000000  62 65 6c 6c 07                                    |bell.|\n", nullptr,
         "62656c6c07", 5},
        // A status answer carries no text.
        {"status 0", "config get: ok\n", nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        const Outcome text = scripted(c.script, {"config", "get", "2"});
        EXPECT_EQ(text.exit_code, 0) << describe(text);
        EXPECT_EQ(text.out, c.text_output) << describe(text);
        EXPECT_EQ(text.err, "");

        const Outcome run = scripted(c.script, {"--json", "config", "get", "2"});
        ASSERT_EQ(line_count(run.out), 1u) << describe(run);
        const json object = json::parse(run.out);
        EXPECT_EQ(object["answer"], c.answer);
        EXPECT_EQ(object.contains("answer_hex"), c.answer_hex != nullptr);
        if (c.answer_hex != nullptr) {
            EXPECT_EQ(object["answer_hex"], c.answer_hex);
        }
        EXPECT_EQ(object["length"], c.length);
    }
}

TEST_F(Qlhidctl, JsonGivesOneObjectPerResult) {
    Outcome run = scripted("answer 10 \"volume:5\"", {"--json", "config", "get", "0"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_EQ(line_count(run.out), 1u) << describe(run);
    json object = json::parse(run.out);
    EXPECT_EQ(object["command"], "config get");
    EXPECT_EQ(object["device"], 0);
    EXPECT_EQ(object["type"], 0);
    EXPECT_EQ(object["status"], 0);
    EXPECT_EQ(object["name"], "QLHID_SUCCESS");
    EXPECT_EQ(object["description"], "success");
    EXPECT_EQ(object["answer"], "volume:5");
    EXPECT_EQ(object["length"], 8);
    EXPECT_EQ(object["exit_code"], 0);

    // A failure is an object too, and still one line on standard error.
    run = scripted("status 1", {"--json", "merge-palm"});
    EXPECT_EQ(run.exit_code, 74);
    ASSERT_EQ(line_count(run.out), 1u) << describe(run);
    object = json::parse(run.out);
    EXPECT_EQ(object["command"], "merge-palm");
    EXPECT_EQ(object["status"], -8);
    EXPECT_EQ(object["name"], "QLHID_ERROR_DEVICE_FAILED");
    EXPECT_EQ(object["answer"], nullptr);
    EXPECT_EQ(object["exit_code"], 74);
    EXPECT_EQ(line_count(run.err), 1u) << describe(run);
}

TEST_F(Qlhidctl, FailuresGiveOneErrorLineAndTheirExitCode) {
    const std::string empty = write("empty.bin", "");
    const std::string missing = (dir_ / "missing.bin").string();
    const std::string unwritable = (dir_ / "no-such-folder" / "snap.bin").string();
    // A two-frame answer whose second frame comes first.
    const std::string frame_order_fault =
        "fault continuation-first 10 \"" + std::string(1500, 'x') + "\"";
    struct Case {
        std::vector<std::string> sim_args;
        std::optional<std::string> script;
        std::vector<std::string> args;
        int exit_code;
        std::string error_line;
    };
#if defined(_WIN32)
    const std::string module0 = "0: 2c7a:0504 at bus-0/\\\\.\\libusb0-0001--0x2c7a-0x0504";
#else
    const std::string module0 = "0: 2c7a:0504 at 001/002";
#endif
    std::vector<Case> cases = {
        // No accepted module on the bus.
        {{"--vendor", "0x1234"}, std::nullopt, {"info"}, 69, "qlhidctl: info: no module attached"},
        {{"--vendor", "0x1234"}, std::nullopt, {"list"}, 69, "qlhidctl: list: no module attached"},
        {{"--vendor", "0x2c7a", "--product", "0x0506"},
         std::nullopt,
         {"demo"},
         69,
         "qlhidctl: demo: no module attached"},
        {{},
         std::nullopt,
         {"-d", "1", "poll"},
         69,
         "qlhidctl: poll: no module at index 1; found 1 module: " + module0 + ", serial 00000001"},
        {{},
         std::nullopt,
         {"send", empty, "-d", "2"},
         69,
         "qlhidctl: send: no module at index 2; found 1 module: " + module0 + ", serial 00000001"},
        // The module fails the request; the library's detail follows the status.
        {{},
         "status 1",
         {"merge-palm"},
         74,
         "qlhidctl: merge-palm: QLHID_ERROR_DEVICE_FAILED: the module answered with failure: the "
         "module answered with status 1"},
        {{},
         "answer 10 \"refused\"",
         {"config", "set", "2", "x"},
         74,
         "qlhidctl: config set: QLHID_ERROR_DEVICE_FAILED: the module answered with failure: the "
         "module answered \"refused\" instead of success"},
        {{},
         "fail-writes 0 -32",
         {"info"},
         74,
         "qlhidctl: info: QLHID_ERROR_SEND_FAILED: a frame of the request was not written in "
         "full: " +
             stalled_write()},
        {{},
         frame_order_fault.c_str(),
         {"poll"},
         76,
         "qlhidctl: poll: QLHID_ERROR_FRAME_ORDER: a continuation frame arrived before the first "
         "frame: frame 2 of 2 arrived before the first frame of its message"},
        // The module is gone: the wait ends at once, with the running status.
        {{},
         "vanish",
         {"info"},
         75,
         "qlhidctl: info: QLHID_ERROR_TIMEOUT: no complete answer within the time limit: the "
         "module is gone: usb_interrupt_read gave " +
             std::string(kGone)},
        {{},
         "fail-writes 0 " + std::string(kGone).substr(0, std::string(kGone).find(' ')),
         {"config", "get", "2"},
         74,
         "qlhidctl: config get: QLHID_ERROR_SEND_FAILED: a frame of the request was not written "
         "in full: usb_interrupt_write of frame 1 of 1 (60 bytes) failed: " +
             std::string(kGone) + "; the module is gone"},
        // Gone before it could be opened: which call failed, and how.
        {{},
         "disappear",
         {"info"},
         74,
         "qlhidctl: info: QLHID_ERROR_OPEN_FAILED: the module could not be opened, configured or "
         "claimed: " +
             std::string(kGoneAtOpen)},
        // A device that is no module: listed, never opened.
        {{"--keyboard"},
         std::nullopt,
         {"-d", "1", "info"},
         74,
         "qlhidctl: info: QLHID_ERROR_OPEN_FAILED: the module could not be opened, configured or "
         "claimed: interface 0 at index 1 is a boot keyboard (HID subclass 1, protocol 1), not a "
         "module: left untouched"},
        // Files.
        {{},
         std::nullopt,
         {"send", missing},
         66,
         "qlhidctl: send: QLHID_ERROR_FILE_OPEN: the file could not be opened or read in full: "
         "cannot open " +
             missing + ": No such file or directory"},
        {{},
         std::nullopt,
         {"upgrade", empty},
         65,
         "qlhidctl: upgrade: QLHID_ERROR_FILE_EMPTY: the file is empty: " + empty + " is empty"},
        {{},
         "answer 10 \"jpeg\"",
         {"snapshot", "--output", unwritable},
         73,
         "qlhidctl: snapshot: cannot write " + unwritable + ": No such file or directory"},
    };
#if !defined(_WIN32)
    // The kernel's driver, bound to every virtual module, cannot be detached
    // (libusb-win32 has no such driver to detach). libusb-1.0 names no driver
    // and turns every errno but ENODATA, EINVAL and ENODEV into
    // LIBUSB_ERROR_OTHER, an I/O error.
    cases.push_back({{"--detach-fails", "1"},
                     std::nullopt,
                     {"info"},
                     74,
                     "qlhidctl: info: QLHID_ERROR_OPEN_FAILED: the module could not be opened, "
                     "configured or claimed: usb_detach_kernel_driver_np(0) could not detach the "
                     "kernel driver" +
                         std::string(through_libusb1() ? ": -5 Input/output error"
                                                       : " usbhid: -1 Operation not permitted")});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error_line);
        std::vector<std::string> sim_args = c.sim_args;
        if (c.script) {
            sim_args.insert(sim_args.end(), {"--script", write("module.script", *c.script + "\n")});
        }
        const Outcome run = sim(sim_args, c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << describe(run);
        // The error line, last; only a line of the library's own may come first.
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_FALSE(lines.empty()) << describe(run);
        EXPECT_EQ(lines.back(), c.error_line) << describe(run);
        EXPECT_LE(lines.size(), 2u) << describe(run);

        // With --json the same detail is the result's "detail".
        std::vector<std::string> json_args = c.args;
        json_args.insert(json_args.begin(), "--json");
        const Outcome json_run = sim(sim_args, json_args);
        ASSERT_EQ(line_count(json_run.out), 1u) << describe(json_run);
        const json object = json::parse(json_run.out);
        if (object["status"].is_null()) {
            EXPECT_EQ("qlhidctl: " + object["command"].get<std::string>() + ": " +
                          object["error"].get<std::string>(),
                      c.error_line);
        } else {
            EXPECT_EQ("qlhidctl: " + object["command"].get<std::string>() + ": " +
                          object["name"].get<std::string>() + ": " +
                          object["description"].get<std::string>() + ": " +
                          object["detail"].get<std::string>(),
                      c.error_line);
        }
    }
}

#if !defined(_WIN32)
// A USB library that cannot be loaded, or lacks what discovery needs, is
// named, not taken for a bus without modules.
TEST_F(Qlhidctl, AMissingUsbLibraryIsNamed) {
    const std::string broken = (dir_ / "broken").string();
    fs::create_directories(broken);
    write("broken/libusb-0.1.so.4", "not a library");
    const struct {
        std::string library_path;
        std::string detail;
    } cases[] = {
        {broken, "the USB library libusb-0.1.so.4 could not be loaded: " + broken +
                     "/libusb-0.1.so.4: file too short"},
        {QLHIDCTL_NO_USB_DIR,
         "the USB library libusb-0.1.so.4 lacks the entry point "
         "usb_get_busses"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.library_path);
        setenv("LD_LIBRARY_PATH", c.library_path.c_str(), 1);
        const std::string usb = std::getenv("QLHID_USB") != nullptr ? std::getenv("QLHID_USB") : "";
        setenv("QLHID_USB", "libusb-0.1", 1);  // the library that is broken here
        const Outcome run = tool({"info"});
        const Outcome listed = tool({"--json", "list"});
        usb.empty() ? unsetenv("QLHID_USB") : setenv("QLHID_USB", usb.c_str(), 1);
        unsetenv("LD_LIBRARY_PATH");
        EXPECT_EQ(run.exit_code, 69) << describe(run);
        EXPECT_EQ(run.err, "qlhidctl: info: no module attached: " + c.detail + "\n");
        ASSERT_EQ(line_count(listed.out), 1u) << describe(listed);
        const json object = json::parse(listed.out);
        EXPECT_EQ(object["detail"], c.detail);
        EXPECT_EQ(object["modules"], json::array());
    }
}

// A module that another program has open and claimed (here a second
// qlhidctl, polling) cannot be claimed again; the line says which call
// refused it and how. The holder is told to stop once the answer is in.
TEST_F(Qlhidctl, AModuleHeldByAnotherProgramIsNamedAsBusy) {
    const std::string held = (dir_ / "held").string();
    const std::string script =
        "mkfifo '" + held + "' && { '" QLHIDCTL_PATH "' poll --watch --interval 3600000 > '" +
        held + "' & holder=$!; read line < '" + held +
        "'; '" QLHIDCTL_PATH
        "' \"$@\"; status=$?; kill -INT $holder; wait $holder || status=99; exit $status; }";
    for (const bool as_json : {false, true}) {
        std::vector<std::string> argv = {QLHID_SIM_PATH, "--", "/bin/sh", "-c", script, "sh"};
        if (as_json) {
            argv.push_back("--json");
        }
        argv.push_back("info");
        fs::remove(held);
        const Outcome run = spawn(argv);
        EXPECT_EQ(run.exit_code, 74) << describe(run);
        const std::regex busy(
            "the module could not be opened, configured or claimed: "
            "usb_(set_configuration|claim_interface)\\([01]\\) failed: -16 Device or resource "
            "busy$");
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_FALSE(lines.empty()) << describe(run);
        EXPECT_EQ(lines.back().rfind("qlhidctl: info: QLHID_ERROR_OPEN_FAILED: ", 0), 0u)
            << describe(run);
        EXPECT_TRUE(std::regex_search(lines.back(), busy)) << describe(run);
        if (as_json) {
            ASSERT_EQ(line_count(run.out), 1u) << describe(run);
            const json object = json::parse(run.out);
            EXPECT_EQ(object["name"], "QLHID_ERROR_OPEN_FAILED");
            EXPECT_TRUE(std::regex_search(object["description"].get<std::string>() + ": " +
                                              object["detail"].get<std::string>(),
                                          busy))
                << run.out;
        }
    }
}
#endif

TEST_F(Qlhidctl, BadArgumentsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"config"},
        {"config", "get"},
        {"config", "get", "two"},
        {"config", "set", "2"},
        {"register"},
        {"register", "face"},
        {"snapshot", "--type", "2"},
        {"reboot", "--mode", "5"},
        {"data", "0"},
        {"data", "21", "text"},
        {"poll", "--interval", "0"},
        {"-d", "-1", "info"},
        {"--device", "x", "info"},
        {"-d", "001/", "info"},
        {"--serial"},
        {"send"},
        {"info", "extra"},
        {"--bogus"},
        {"-V", "list"},
        {"info", "--bogus"},
        {"config", "get", "2", "3"},
    };
    for (const std::vector<std::string> &args : cases) {
        std::string line;
        for (const std::string &arg : args) {
            line += arg + " ";
        }
        SCOPED_TRACE(line);
        const Outcome run = tool(args);
        EXPECT_EQ(run.exit_code, 64) << describe(run);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(line_count(run.err), 1u) << describe(run);
        EXPECT_EQ(run.err.rfind("qlhidctl: ", 0), 0u) << describe(run);

        // With --json the mistake is a result as well.
        std::vector<std::string> json_args = {"--json"};
        json_args.insert(json_args.end(), args.begin(), args.end());
        const Outcome json_run = tool(json_args);
        EXPECT_EQ(json_run.exit_code, 64) << describe(json_run);
        ASSERT_EQ(line_count(json_run.out), 1u) << describe(json_run);
        const json object = json::parse(json_run.out);
        EXPECT_EQ(object["status"], nullptr);
        EXPECT_EQ(object["exit_code"], 64);
        EXPECT_EQ("qlhidctl: " + object["error"].get<std::string>() + "\n", json_run.err);
    }

    // The messages say what is wrong and what is allowed.
    const std::string commands =
        "list, info, config, register, merge-palm, snapshot, poll, data, reboot, send, upgrade, "
        "watch, demo";
    const std::string device_forms =
        ": takes a module index as `list` numbers them (0, 1, ...), BUS/DEV as `list` shows it "
        "(001/002), or VID:PID in hex (2c7a:0504) (see qlhidctl --help)\n";
    const struct {
        std::vector<std::string> args;
        std::string error_line;
    } messages[] = {
        {{"bogus"},
         "qlhidctl: unknown command bogus; the commands are " + commands +
             " (see qlhidctl --help)\n"},
        {{"-d", "1", "--json", "frobnicate", "x"},
         "qlhidctl: unknown command frobnicate; the commands are " + commands +
             " (see qlhidctl --help)\n"},
        {{},
         "qlhidctl: no command given; the commands are " + commands + " (see qlhidctl --help)\n"},
        {{"config", "bogus"},
         "qlhidctl: unknown config command bogus; the commands are get, set (see qlhidctl "
         "--help)\n"},
        {{"-d", "x", "info"}, "qlhidctl: -d x" + device_forms},
        {{"info", "-d", std::string(300, '9')},
         "qlhidctl: -d " + std::string(300, '9') + device_forms},
        {{"--device=2c7a:05045", "info"}, "qlhidctl: -d 2c7a:05045" + device_forms},
    };
    for (const auto &c : messages) {
        const Outcome run = tool(c.args);
        EXPECT_EQ(run.exit_code, 64) << describe(run);
        EXPECT_EQ(run.err, c.error_line);
    }

    // An option the place does not take names itself, wherever it stands, and
    // what that place takes (the tool's options are allowed after a command).
    const struct {
        std::vector<std::string> args;
        std::string error_start;
        std::vector<std::string> listed;
    } unknown_options[] = {
        {{"--bogus"},
         "qlhidctl: unknown option --bogus; the options are ",
         {"-d/--device", "--json"}},
        {{"-V"}, "qlhidctl: unknown option -V; the options are ", {"--version", "-h/--help"}},
        {{"--bogus", "info"}, "qlhidctl: unknown option --bogus; the options are ", {"--serial"}},
        {{"info", "--bogus"},
         "qlhidctl: unknown option --bogus for info; the options of info are ",
         {"-d/--device", "--json"}},
        {{"-d", "0", "snapshot", "--typo=1"},
         "qlhidctl: unknown option --typo for snapshot; the options of snapshot are ",
         {"--type", "-o/--output", "-d/--device"}},
        {{"config", "get", "--watch", "2"},
         "qlhidctl: unknown option --watch for config get; the options of config get are ",
         {"--json"}},
        {{"poll", "--watch", "-x"},
         "qlhidctl: unknown option -x for poll; the options of poll are ",
         {"--watch", "--interval", "--count"}},
    };
    for (const auto &c : unknown_options) {
        const Outcome run = tool(c.args);
        EXPECT_EQ(run.exit_code, 64) << describe(run);
        EXPECT_EQ(run.err.rfind(c.error_start, 0), 0u) << describe(run);
        EXPECT_EQ(line_count(run.err), 1u) << describe(run);
        for (const std::string &name : c.listed) {
            EXPECT_NE(run.err.find(" " + name + ","), std::string::npos) << name << ": " << run.err;
        }
    }
    // One argument too many says what the command takes.
    const struct {
        std::vector<std::string> args;
        std::string error_line;
    } extra_arguments[] = {
        {{"info", "extra"}, "qlhidctl: unexpected argument extra for info; info takes no argument"},
        {{"config", "get", "2", "3"},
         "qlhidctl: unexpected argument 3 for config get; config get takes TYPE"},
        {{"config", "set", "2", "a", "b"},
         "qlhidctl: unexpected argument b for config set; config set takes TYPE TEXT"},
    };
    for (const auto &c : extra_arguments) {
        const Outcome run = tool(c.args);
        EXPECT_EQ(run.exit_code, 64) << describe(run);
        EXPECT_EQ(run.err, c.error_line + " (see qlhidctl --help)\n");
    }

    const Outcome help = tool({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char *text : {"Exit codes", "\n  64 ", "\n  69 ", "\n  74 ", "\n  75 "}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

// The progress lines of `send` or `upgrade`, checked for order and figures.
void expect_progress_lines(const std::vector<std::string> &lines, const std::string &label,
                           size_t size, const std::string &final_phase) {
    const std::regex step("^" + label + ": (\\d+)% (sending|installing [12]/2), (\\d+) of " +
                          std::to_string(size) + " bytes$");
    const std::regex last("^" + label + ": 100% " + final_phase + ", " + std::to_string(size) +
                          " of " + std::to_string(size) + " bytes, in \\d+\\.\\d s$");
    int previous_percent = -1;
    unsigned long previous_bytes = 0;
    size_t steps = 0;
    bool finished = false;
    for (const std::string &line : lines) {
        ASSERT_FALSE(finished) << "after the last line: " << line;
        std::smatch match;
        if (std::regex_match(line, match, step)) {
            const int percent = std::stoi(match[1]);
            const unsigned long bytes = std::stoul(match[3]);
            EXPECT_GT(percent, previous_percent) << line;
            EXPECT_LT(percent, 100) << line;
            EXPECT_GE(bytes, previous_bytes) << line;
            previous_percent = percent;
            previous_bytes = bytes;
            ++steps;
        } else {
            EXPECT_TRUE(std::regex_match(line, last)) << line;
            finished = true;
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(steps, 3u);
}

TEST_F(Qlhidctl, TransfersShowStepLinesWhenNotOnATerminal) {
    const std::string content = file_content(30000);
    const std::string path = write("payload.bin", content);

    Outcome run = sim({}, {"send", path});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    // Standard output holds the results only: the library's line goes to
    // standard error.
    EXPECT_EQ(run.err, "File size:30000 Payload len:988 Frame num:31 Last len:372\n");
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    expect_progress_lines(lines_of(run.out), "send", content.size(), "sent");
    ASSERT_EQ(files().size(), 1u);
#if defined(_WIN32)
    const std::string sent_name = "payload.bin";  // what follows the path's last backslash
#else
    const std::string sent_name = path;  // no backslash in the path: all of it
#endif
    EXPECT_EQ(files()[0].rfind("0\tfile\t" + sent_name + "\t30000\t30000\t", 0), 0u) << files()[0];
    EXPECT_EQ(received_file(0), content);

    run = sim({}, {"upgrade", path});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    expect_progress_lines(lines_of(run.out), "upgrade", content.size(), "upgrade complete");
    // Both of the module's stages are shown.
    EXPECT_NE(run.out.find("% installing 1/2, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("% installing 2/2, "), std::string::npos) << run.out;
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(files()[0].rfind("0\tupgrade\t", 0), 0u) << files()[0];
    EXPECT_EQ(received_file(0), content);
}

#if !defined(_WIN32)
// Runs `argv` with standard output on a new terminal (standard error in a
// file); gives what the terminal showed.
Outcome run_on_terminal(const std::vector<std::string> &argv, const std::string &err_path) {
    Outcome run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    const std::string terminal = ptsname(master);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(master);
        ADD_FAILURE() << "cannot start " << args[0];
        return run;
    }
    // Read while it runs, so that the terminal never fills up.
    for (;;) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break;  // EIO once the last writer has closed the terminal
        }
        run.out.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = read_all(err_path);
    return run;
}

// Ctrl-C during a transfer, delivered by the module at a scripted point: the
// tool ends at once with 130, says how far the transfer got and what that
// leaves on the module, and ends the bar's line on a terminal. The signal
// arrives while the module takes its 11th frame (the announcement and 9 data
// frames of 988 bytes before it: 8880 bytes of the file), or as it hands out
// its second status text.
TEST_F(Qlhidctl, AnInterruptedTransferSaysWhatItLeaves) {
    const std::string path = write("payload.bin", file_content(30000));
    const struct {
        const char *script;
        const char *command;
        const char *note;  // after "qlhidctl: COMMAND: "
        size_t files;      // completed transfers the module has
    } cases[] = {
        {"signal INT write=10", "send",
         "the transfer was interrupted after 8880 of 30000 bytes: the module has received part of "
         "the file only \\(what it keeps of a partial file is up to the module\\); send it again",
         0},
        {"signal TERM write=10", "upgrade",
         "the transfer was interrupted after 8880 of 30000 bytes of the image: the module has "
         "received part of it only; run the upgrade again before relying on the module's "
         "firmware",
         0},
        // The second of the module's status texts: installing.
        {"signal INT packet=1", "upgrade",
         "the transfer was interrupted while the module was installing the image \\(installing "
         "1/2, 33%\\): the whole image was sent and the module goes on without the host; "
         "leave it powered until it has finished, then check it with qlhidctl info",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        // libusb-1.0 keeps an IN transfer pending, so the module hands out a
        // status text as soon as it has one, before the tool asked for it: a
        // signal at a packet then races with the tool's handling of the text
        // before, and which texts the note can name is not fixed. The points
        // in the writes are the same on both libraries.
        if (through_libusb1() && std::string(c.script).find("packet=") != std::string::npos) {
            continue;
        }
        const std::string script = write("module.script", std::string(c.script) + "\n");
        // The tool's one line (umockdev may add its own about the client gone).
        const std::regex note_line(std::string("qlhidctl: ") + c.command + ": " + c.note);
        auto says_note = [&](const Outcome &run) {
            const std::vector<std::string> lines = lines_of(run.err);
            return std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
                       return std::regex_match(line, note_line);
                   }) == 1;
        };

        Outcome run = sim({"--script", script}, {c.command, path});
        EXPECT_EQ(run.exit_code, 130) << describe(run);
        EXPECT_TRUE(says_note(run)) << describe(run);
        EXPECT_EQ(files().size(), c.files);

        run = sim({"--script", script}, {"--json", c.command, path});
        EXPECT_EQ(run.exit_code, 130) << describe(run);
        ASSERT_EQ(line_count(run.out), 1u) << describe(run);
        const json object = json::parse(run.out);
        EXPECT_EQ(object["interrupted"], true);
        EXPECT_EQ(object["exit_code"], 130);
        EXPECT_EQ(object["status"], nullptr);
        EXPECT_EQ(object["bytes"], 30000);
        EXPECT_LE(object["bytes_sent"], 30000);
        EXPECT_TRUE(std::regex_match(
            "qlhidctl: " + std::string(c.command) + ": " + object["error"].get<std::string>(),
            note_line))
            << describe(run);

        // On a terminal the bar drawn in place gets its line end first.
        std::vector<std::string> argv = {QLHID_SIM_PATH, "--script", script, "--",
                                         QLHIDCTL_PATH,  c.command,  path};
        run = run_on_terminal(argv, (dir_ / "stderr").string());
        EXPECT_EQ(run.exit_code, 130) << describe(run);
        ASSERT_NE(run.out.find('\r'), std::string::npos) << describe(run);
        EXPECT_EQ(run.out.back(), '\n') << describe(run);
        EXPECT_TRUE(says_note(run)) << describe(run);
    }
}
#endif

TEST_F(Qlhidctl, JsonKeepsStandardOutputForTheObjects) {
    const std::string path = write("image.bin", file_content(5000));
    const Outcome run = sim({}, {"--json", "upgrade", path});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_EQ(line_count(run.out), 1u) << describe(run);
    const json object = json::parse(run.out);
    EXPECT_EQ(object["command"], "upgrade");
    EXPECT_EQ(object["status"], 0);
    EXPECT_EQ(object["file"], path);
    EXPECT_EQ(object["bytes"], 5000);
    // The library's line is the result's log; the progress went to standard
    // error.
    EXPECT_EQ(object["log"],
              json::array({{{"channel", "output"},
                            {"line", "File size:5000 Payload len:988 Frame num:6 Last len:72"}}}));
    EXPECT_EQ(run.err.find("File size:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("upgrade: 100% upgrade complete, 5000 of 5000 bytes"), std::string::npos)
        << run.err;
}

// The library's debugger-channel lines (a frame that failed its check, before
// the good answer) are the result's log with --json, and reach standard error
// only with --usb-debug.
TEST_F(Qlhidctl, TheLibrarysDebuggerLinesGoToTheLogOrWithUsbDebugToStandardError) {
    const std::string script = "begin\nfault bad-checksum 10 \"x\"\nanswer 10 \"ok\"\nend";
    const std::regex checksum_line("\\d{15,17} checksum error:\\d+ \\d+");

    Outcome run = scripted(script, {"--json", "config", "get", "2"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    const json object = json::parse(run.out);
    EXPECT_EQ(object["answer"], "ok");
    ASSERT_EQ(object["log"].size(), 1u) << run.out;
    EXPECT_EQ(object["log"][0]["channel"], "debugger");
    EXPECT_TRUE(std::regex_match(object["log"][0]["line"].get<std::string>(), checksum_line))
        << run.out;

    run = scripted(script, {"config", "get", "2"});
    EXPECT_EQ(run.out, "ok\n");
    EXPECT_EQ(run.err, "");

    run = scripted(script, {"--usb-debug", "config", "get", "2"});
    EXPECT_EQ(run.out, "ok\n");
#if !defined(_WIN32)
    // The USB library's own line, at the level --usb-debug sets (libusb-win32
    // sends its lines to the debugger channel instead). libusb-1.0 says
    // nothing of a good exchange at that level: its line about a refused
    // detach shows, and only with --usb-debug.
    if (through_libusb1()) {
        const std::string line = "libusb: error [op_detach_kernel_driver] detach failed, errno=1";
        const Outcome refused = sim({"--detach-fails", "1"}, {"--usb-debug", "info"});
        EXPECT_NE(refused.err.find(line), std::string::npos) << describe(refused);
        const Outcome quiet = sim({"--detach-fails", "1"}, {"info"});
        EXPECT_EQ(quiet.err.find(line), std::string::npos) << describe(quiet);
    } else {
        EXPECT_NE(run.err.find("usb_set_debug: Setting debugging level to 3 (on)"),
                  std::string::npos)
            << run.err;
    }
#endif
    const std::vector<std::string> lines = lines_of(run.err);
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::string &line) { return std::regex_match(line, checksum_line); }),
              1)
        << describe(run);
}

TEST_F(Qlhidctl, WatchPollsUntilTheCountOrTheFirstFailure) {
    const std::regex stamped("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$");
    Outcome run = scripted("match \"id:7,name:alice\"",
                           {"poll", "--watch", "--count", "3", "--interval", "1"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    std::vector<std::string> answers;
    for (const std::string &line : lines_of(run.out)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, stamped)) << line;
        answers.push_back(match[1]);
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"id:7,name:alice", "no match", "no match"}));
    EXPECT_EQ(messages(), (std::vector<std::string>(3, block(22))));

    run = scripted("answer 10 \"first\"\nstatus 1",
                   {"--json", "poll", "--watch", "--count", "5", "--interval", "1"});
    EXPECT_EQ(run.exit_code, 74) << describe(run);
    const std::vector<std::string> objects = lines_of(run.out);
    ASSERT_EQ(objects.size(), 2u) << describe(run);
    EXPECT_EQ(json::parse(objects[0])["answer"], "first");
    EXPECT_TRUE(json::parse(objects[0]).contains("time"));
    EXPECT_EQ(json::parse(objects[1])["name"], "QLHID_ERROR_DEVICE_FAILED");
    EXPECT_EQ(line_count(run.err), 1u) << describe(run);
}

TEST_F(Qlhidctl, SnapshotOutputGetsTheAnswerBytes) {
    const std::string output = (dir_ / "snap.bin").string();
    const Outcome run = scripted("answer 10 hex:ffd8ff00e0", {"snapshot", "--output", output});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_EQ(run.out, "snapshot: 5 bytes written to " + output + "\n");
    EXPECT_EQ(read_all(output), std::string("\xff\xd8\xff\x00\xe0", 5));
}

TEST_F(Qlhidctl, ListShowsEveryModuleAsDiscoverySawIt) {
    // The USB library's names: /dev/bus/usb/BBB/DDD for libusb-0.1 on Linux;
    // libusb-win32 has one bus and names a device by its driver's number.
#if defined(_WIN32)
    const std::string bus = "bus-0";
    const std::vector<std::string> devices = {"\\\\.\\libusb0-0001--0x1d6b-0x0104",
                                              "\\\\.\\libusb0-0002--0x1d6b-0x0104"};
    const std::string listed = "bus-0/\\\\\\\\\\.\\\\libusb0-000[12]--0x2c7a-0x0504";
#else
    const std::string bus = "001";
    const std::vector<std::string> devices = {"002", "003"};
    const std::string listed = "001/00[23]";
#endif
    Outcome run = sim({"--modules", "2", "--vendor", "0x1d6b", "--product", "0x0104", "--in-size",
                       "64", "--out-size", "1100"},
                      {"--json", "list"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    const json object = json::parse(run.out);
    EXPECT_EQ(object["count"], 2);
    ASSERT_EQ(object["modules"].size(), 2u);
    std::vector<std::string> names;
    for (size_t i = 0; i < 2; ++i) {
        const json &module = object["modules"][i];
        EXPECT_EQ(module["index"], i);
        EXPECT_EQ(module["id"], "1d6b:0104");
        EXPECT_EQ(module["bus_name"], bus);
        EXPECT_EQ(module["in_endpoint"], 0x81);
        EXPECT_EQ(module["out_endpoint"], 0x01);
        EXPECT_EQ(module["in_packet_size"], 64);
        EXPECT_EQ(module["out_packet_size"], 2048);  // above 1024: the session's 2048
        EXPECT_EQ(module["configuration_value"], 1);
        EXPECT_EQ(module["interface_number"], 0);
        names.push_back(module["device_name"]);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, devices);

    run = sim({"--modules", "2"}, {"list"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // The bus/device column holds the longest name, and the columns after it line up.
    const std::regex row("^[01] +2c7a:0504 +" + listed + " +1 +0 +0x81 .*");
    EXPECT_TRUE(std::regex_match(lines[1], row)) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], row)) << lines[2];
    EXPECT_EQ(lines[0].find("config"), lines[1].find(" 1 ") + 1) << run.out;
}

// A development board's keyboard beside the module is listed as discovery
// sees it, and opening it sends the keyboard nothing at all.
TEST_F(Qlhidctl, ListShowsAKeyboardBesideTheModuleThatOpenLeavesAlone) {
    Outcome run = sim({"--keyboard"}, {"--json", "list"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    const json modules = json::parse(run.out)["modules"];
    ASSERT_EQ(modules.size(), 2u) << run.out;
    EXPECT_EQ(modules[0]["id"], "2c7a:0504");
    EXPECT_EQ(modules[1]["id"], "1d6b:0104");
    EXPECT_EQ(modules[1]["in_endpoint"], 0x81);
    EXPECT_EQ(modules[1]["out_endpoint"], 0);
    EXPECT_EQ(modules[1]["in_packet_size"], 8);

    run = sim({"--keyboard"}, {"-d", "1", "info"});
    EXPECT_EQ(run.exit_code, 74) << describe(run);
    EXPECT_EQ(read_all(fs::path(state()) / "module1" / "events.log"), "") << describe(run);
    EXPECT_EQ(read_all(fs::path(state()) / "module1" / "transfers.tsv"), "") << describe(run);
    EXPECT_TRUE(fs::exists(fs::path(state()) / "module1" / "events.log"));
}

// Four modules, each with a configuration text of its own; the last is of
// another product. Every form of -d reaches the module it names, and only it.
TEST_F(Qlhidctl, DeviceOptionsPickTheModuleTheyName) {
    const std::string script = write("four.script",
                                     "module\nconfig 2 \"module:0\"\n"
                                     "module\nconfig 2 \"module:1\"\n"
                                     "module\nconfig 2 \"module:2\"\n"
                                     "module product=0x0505\nconfig 2 \"module:3\"\n");
    const Outcome listed = sim({"--script", script}, {"--json", "list"});
    ASSERT_EQ(listed.exit_code, 0) << describe(listed);
    const json modules = json::parse(listed.out)["modules"];
    ASSERT_EQ(modules.size(), 4u);

    // The module that answered (by its text); it alone saw a request.
    auto reached = [&](const std::vector<std::string> &choice) {
        std::vector<std::string> args = choice;
        args.insert(args.end(), {"--json", "config", "get", "2"});
        const Outcome run = sim({"--script", script}, args);
        EXPECT_EQ(run.exit_code, 0) << describe(run);
        const std::string answer = json::parse(run.out)["answer"];
        const int module = answer.rfind("module:", 0) == 0 ? std::stoi(answer.substr(7)) : -1;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(messages(k).size(), k == module ? 1u : 0u) << "module " << k;
        }
        return module;
    };
    std::vector<int> seen;
    for (const json &module : modules) {
        const std::string place =
            module["bus_name"].get<std::string>() + "/" + module["device_name"].get<std::string>();
        SCOPED_TRACE(place);
        const int k = reached({"-d", std::to_string(module["index"].get<int>())});
        seen.push_back(k);
        EXPECT_EQ(reached({"-d", place}), k);
        // Each module has a serial number of its own.
        const std::string serial = module["serial_number"];
        EXPECT_FALSE(serial.empty());
        EXPECT_EQ(reached({"--serial", serial}), k);
        EXPECT_EQ(reached({"-d", module["id"], "--serial", serial}), k);
        if (module["id"] == "2c7a:0505") {
            EXPECT_EQ(k, 3);
            EXPECT_EQ(reached({"--device", "2c7a:0505"}), 3);
        }
    }
    std::set<std::string> serials;
    for (const json &module : modules) {
        serials.insert(module["serial_number"].get<std::string>());
    }
    EXPECT_EQ(serials.size(), 4u);

    // The text list shows the strings too, one line per module.
    const Outcome text = sim({"--script", script}, {"list"});
    const std::vector<std::string> rows = lines_of(text.out);
    ASSERT_EQ(rows.size(), 5u) << describe(text);
    EXPECT_TRUE(std::regex_search(rows[0], std::regex(" serial +product \\(manufacturer\\)$")))
        << rows[0];
    for (const json &module : modules) {
        const std::string &row = rows[1 + module["index"].get<size_t>()];
        for (const char *field : {"serial_number", "product", "manufacturer"}) {
            EXPECT_NE(row.find(module[field].get<std::string>()), std::string::npos)
                << field << " in " << row;
        }
    }
    // Every module is reached through one index.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));

    // A choice that fits none, or several, names what there is.
    std::string serial_of_0504;
    for (const json &module : modules) {
        if (module["id"] == "2c7a:0504") {
            serial_of_0504 = module["serial_number"];
        }
    }
    const struct {
        std::vector<std::string> args;
        std::string error_start;
        size_t candidates;
    } refused[] = {
        {{"-d", "4", "info"}, "qlhidctl: info: no module at index 4; found 4 modules: ", 4},
        {{"-d", "001/077", "info"},
         "qlhidctl: info: no module matches -d 001/077; found 4 modules: ",
         4},
        {{"-d", "2c7a:0504", "info"}, "qlhidctl: info: -d 2c7a:0504 matches 3 modules: ", 3},
        {{"--serial", "no-such-serial", "info"},
         "qlhidctl: info: no module matches --serial no-such-serial; found 4 modules: ",
         4},
        {{"-d", "2c7a:0505", "--serial", serial_of_0504, "info"},
         "qlhidctl: info: no module matches -d 2c7a:0505 --serial ",
         4},
    };
    for (const auto &c : refused) {
        const Outcome run = sim({"--script", script}, c.args);
        EXPECT_EQ(run.exit_code, 69) << describe(run);
        EXPECT_EQ(run.err.rfind(c.error_start, 0), 0u) << describe(run);
        EXPECT_EQ(line_count(run.err), 1u) << describe(run);
        // Each candidate is described with its place.
        size_t described = 0;
        for (const json &module : modules) {
            described +=
                run.err.find(module["bus_name"].get<std::string>() + "/" +
                             module["device_name"].get<std::string>()) != std::string::npos;
        }
        EXPECT_EQ(described, c.candidates) << run.err;
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(messages(k).empty());
        }
    }
}

// What a module says reaches the terminal with its control characters escaped,
// in every place the tool shows it; JSON escapes them as JSON does.
TEST_F(Qlhidctl, AModulesTextsReachTheTerminalEscaped) {
    // ESC [2J ESC ]0;owned BEL LF; "Cam" CSI (U+009B, a C1 control) "31m"; "Acme" CR.
    const std::string serial = "\x1b[2J\x1b]0;owned\x07\n";
    const std::string script =
        "module serial=hex:1b5b324a1b5d303b6f776e6564070a product-name=hex:43616d9b33316d "
        "manufacturer-name=hex:41636d650d\n"
        "answer 10 hex:1b5b324a72656a6563746564";
    const auto raw_controls = [](const std::string &text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1) {
                return true;
            }
        }
        return false;
    };

    // Either USB library gives a character below U+0100 as its byte (the
    // tool reads it as ISO 8859-1).
    Outcome run = scripted(script, {"list"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_FALSE(raw_controls(run.out)) << run.out;
    EXPECT_NE(run.out.find("\\x1b[2J\\x1b]0;owned\\x07\\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Cam\\u009b31m (Acme\\r)"), std::string::npos) << run.out;

    run = scripted(script, {"--json", "list"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_FALSE(raw_controls(run.out)) << run.out;
    const nlohmann::json listed = nlohmann::json::parse(run.out);
    ASSERT_EQ(listed["modules"].size(), 1u) << run.out;
    EXPECT_EQ(listed["modules"][0]["serial_number"], serial);
    EXPECT_EQ(listed["modules"][0]["product"], "Cam\u009b31m");  // ISO 8859-1 as UTF-8
    EXPECT_EQ(listed["modules"][0]["manufacturer"], "Acme\r");

    // A failure's detail quotes the module's answer; an error lists its serial.
    run = scripted(script, {"config", "set", "2", "x"});
    EXPECT_NE(run.exit_code, 0) << describe(run);
    EXPECT_FALSE(raw_controls(run.err)) << run.err;
    EXPECT_NE(run.err.find("\\x1b[2Jrejected"), std::string::npos) << run.err;
    run = scripted(script, {"--serial", "another", "poll"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_FALSE(raw_controls(run.err)) << run.err;
    EXPECT_NE(run.err.find("serial \\x1b[2J"), std::string::npos) << run.err;
    run = scripted(script, {"--json", "config", "set", "2", "x"});
    EXPECT_FALSE(raw_controls(run.out)) << run.out;
    EXPECT_EQ(nlohmann::json::parse(run.out)["detail"],
              "the module answered \"\x1b[2Jrejected\" instead of success");
}

TEST_F(Qlhidctl, ListWithoutModulesIsAnEmptyList) {
    const Outcome run = sim({"--vendor", "0x1234"}, {"--json", "list"});
    EXPECT_EQ(run.exit_code, 69) << describe(run);
    ASSERT_EQ(line_count(run.out), 1u) << describe(run);
    const json object = json::parse(run.out);
    EXPECT_EQ(object["modules"], json::array());
    EXPECT_EQ(object["count"], 0);
    EXPECT_EQ(object["error"], "no module attached");
}

TEST_F(Qlhidctl, DemoRunsAWholeSession) {
    Outcome run = sim({}, {"demo", "--yes"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    const std::vector<std::string> lines = lines_of(run.out);
    const std::regex step_line("^ *(\\d+)  (.+?) +(QLHID_\\w+) +\\d+\\.\\d ms  .*$");
    std::vector<std::string> steps;
    for (const std::string &line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, step_line)) {
            EXPECT_EQ(std::stoul(match[1]), steps.size() + 1) << line;
            EXPECT_EQ(match[3], "QLHID_SUCCESS") << line;
            steps.push_back(match[2]);
        }
    }
    const std::vector<std::string> expected = {"list",
                                               "info",
                                               "config get 2",
                                               "config get 3",
                                               "config get 4",
                                               "config get 6",
                                               "config get 0",
                                               "config set 2",
                                               "config get 2 (read back)",
                                               "config set 2 (restore)",
                                               "register face",
                                               "register palm",
                                               "poll",
                                               "data 1",
                                               "send transfer.bin",
                                               "upgrade firmware.img",
                                               "reboot"};
    EXPECT_EQ(steps, expected) << run.out;
    EXPECT_NE(run.out.find("\nupgrade: 100% upgrade complete, "), std::string::npos);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("demo: all 17 steps succeeded in ", 0), 0u) << run.out;
    EXPECT_EQ(lines.back(), "demo: configuration 2 was restored to what it was");
    // The banner is no result.
    EXPECT_EQ(run.err.rfind("qlhidctl demo: a whole session, changes included, with module 0 ", 0),
              0u)
        << run.err;
    // The configuration written last is the one read first: the texts sent
    // are the demo's, then the original.
    auto text_message = [](const std::string &text) {
        std::string hex;
        for (unsigned char c : text) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", c);
            hex += pair;
        }
        return "10\t" + std::to_string(text.size()) + "\t" + hex;
    };
    const std::vector<std::string> sent = messages();
    const auto demo_text =
        std::find(sent.begin(), sent.end(), text_message("volume=3;brightness=70;demo=1"));
    ASSERT_NE(demo_text, sent.end());
    EXPECT_NE(std::find(demo_text, sent.end(), text_message("face_threshold:80,liveness:1")),
              sent.end());
    // The module saw both transfers and, last, the reboot.
    ASSERT_EQ(files().size(), 2u);
    EXPECT_NE(files()[0].find("\tfile\t"), std::string::npos);
    EXPECT_NE(files()[1].find("\tupgrade\t"), std::string::npos);
    EXPECT_EQ(messages().back().rfind("9\t8\t68657274", 0), 0u);

    // A failing step is reported and the session goes on.
    run = scripted("status 1", {"--json", "demo", "--yes"});
    EXPECT_EQ(run.exit_code, 74) << describe(run);
    const std::vector<std::string> objects = lines_of(run.out);
    ASSERT_EQ(objects.size(), 18u) << describe(run);
    size_t failed = 0;
    for (size_t i = 0; i < 17; ++i) {
        const json step = json::parse(objects[i]);
        EXPECT_EQ(step["step"], i + 1);
        failed += step["status"] != 0;
    }
    EXPECT_EQ(json::parse(objects[1])["name"], "QLHID_ERROR_DEVICE_FAILED");  // info
    EXPECT_EQ(failed, 1u);
    const json summary = json::parse(objects[17]);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["exit_code"], 74);
    EXPECT_EQ(summary["restored"], json::array({2}));
}

TEST_F(Qlhidctl, DemoWithoutYesOnlyReads) {
    for (const bool as_json : {false, true}) {
        SCOPED_TRACE(as_json ? "json" : "text");
        std::vector<std::string> args = {"demo"};
        if (as_json) {
            args.insert(args.begin(), "--json");
        }
        const Outcome run = sim({}, args);
        ASSERT_EQ(run.exit_code, 0) << describe(run);
        // Exactly what the reading commands send reached the module.
        const std::vector<std::string> demo_messages = messages();
        EXPECT_TRUE(files().empty());
        std::vector<std::string> reads;
        for (const std::vector<std::string> &command :
             std::vector<std::vector<std::string>>{{"info"},
                                                   {"config", "get", "2"},
                                                   {"config", "get", "3"},
                                                   {"config", "get", "4"},
                                                   {"config", "get", "6"},
                                                   {"config", "get", "0"},
                                                   {"poll"}}) {
            ASSERT_EQ(sim({}, command).exit_code, 0);
            for (const std::string &message : messages()) {
                reads.push_back(message);
            }
        }
        EXPECT_EQ(demo_messages, reads);
        EXPECT_EQ(run.err.rfind("qlhidctl demo: reading only (nothing on the module is changed; "
                                "--yes runs the rest) with module 0 ",
                                0),
                  0u)
            << run.err;
        const std::vector<std::string> skipped = {"config set 2",
                                                  "config get 2 (read back)",
                                                  "config set 2 (restore)",
                                                  "register face",
                                                  "register palm",
                                                  "data 1",
                                                  "send transfer.bin",
                                                  "upgrade firmware.img",
                                                  "reboot"};
        if (as_json) {
            const std::vector<std::string> objects = lines_of(run.out);
            ASSERT_EQ(objects.size(), 9u) << describe(run);
            const json summary = json::parse(objects.back());
            EXPECT_EQ(summary["steps"], 8);
            EXPECT_EQ(summary["skipped"], skipped);
            EXPECT_NE(summary["how_to_run_skipped"].get<std::string>().find("qlhidctl demo --yes"),
                      std::string::npos);
        } else {
            std::string listed;
            for (const std::string &what : skipped) {
                listed += (listed.empty() ? "" : ", ") + what;
            }
            EXPECT_NE(run.out.find("demo: all 8 steps succeeded in "), std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("\ndemo: skipped 9 steps that change the module: " + listed +
                                   "\ndemo: run them with qlhidctl demo --yes "),
                      std::string::npos)
                << run.out;
        }
    }
}

}  // namespace

// The 64-bit FNV-1a checksum a virtual module names its image by.
std::string image_checksum(const std::string &bytes) {
    uint64_t digest = 14695981039346656037ull;
    for (char c : bytes) {
        digest = (digest ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

std::vector<json> json_lines(const std::string &text) {
    std::vector<json> objects;
    for (const std::string &line : lines_of(text)) {
        objects.push_back(json::parse(line));
    }
    return objects;
}

#if !defined(_WIN32)
// A production line: every module upgraded at once, each waited for until it
// has rebooted and come back running the image sent.
TEST_F(Qlhidctl, UpgradeAllWaitsForEveryModuleToComeBackRunningTheImage) {
    const std::string image = file_content(200000);
    const std::string path = write("image.bin", image);
    Outcome run = sim({"--modules", "16", "--upgrade-reboots", "--reboot-ms", "150"},
                      {"--json", "upgrade", path, "--all", "--wait", "--wait-ms", "20000"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    const std::vector<json> results = json_lines(run.out);
    ASSERT_EQ(results.size(), 16u) << describe(run);
    std::set<std::string> serials;
    for (const json &result : results) {
        EXPECT_EQ(result["command"], "upgrade");
        EXPECT_EQ(result["status"], 0);
        EXPECT_EQ(result["came_back"], true);
        const std::string serial = result["serial"];
        serials.insert(serial);
        EXPECT_EQ(result["info"], "firmware:2.1.0,hardware:1.0,serial:" + serial +
                                      ",image:" + image_checksum(image));
        // Each result holds the library's lines of its own module's calls.
        int transfer_lines = 0;
        for (const json &line : result["log"]) {
            transfer_lines += line["line"].get<std::string>().rfind("File size:", 0) == 0;
        }
        EXPECT_EQ(transfer_lines, 1) << result.dump();
    }
    EXPECT_EQ(serials.size(), 16u);

    // The text form: one line per module, naming it.
    run = sim({"--modules", "3", "--upgrade-reboots", "--reboot-ms", "100"},
              {"upgrade", path, "--all", "--wait"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    for (const char *serial : {"00000001", "00000002", "00000003"}) {
        EXPECT_NE(run.out.find(std::string(serial) + ": back, firmware:2.1.0"), std::string::npos)
            << describe(run);
    }
}

TEST_F(Qlhidctl, UpgradeWaitFailsUnlessTheModuleReallyReboots) {
    const std::string path = write("image.bin", file_content(5000));
    struct Case {
        std::vector<std::string> sim_args;
        std::vector<std::string> extra;
        int exit_code;
        const char *says;
    };
    const Case cases[] = {
        // It stays on the bus after the upgrade: --wait alone cannot see it come back.
        {{}, {}, 75, "did not leave the bus"},
        // It reboots when asked: --reboot asks.
        {{"--reboots", "--reboot-ms", "100"}, {"--reboot"}, 0, "upgrade: back, firmware:"},
        // It reboots by itself.
        {{"--upgrade-reboots", "--reboot-ms", "100"}, {}, 0, "upgrade: back, firmware:"},
        // It reboots, but takes longer than the wait allows.
        {{"--upgrade-reboots", "--reboot-ms", "3000"}, {}, 75, "did not come back in time"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"upgrade", path, "--wait", "--wait-ms", "800"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome run = sim(c.sim_args, args);
        EXPECT_EQ(run.exit_code, c.exit_code) << describe(run);
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << describe(run);
    }
}

TEST_F(Qlhidctl, SerialsChooseTheModulesAndEachGetsItsResult) {
    Outcome run = sim({"--modules", "4"}, {"--json", "--serials", "00000004,00000002", "info"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    std::set<std::string> answered;
    for (const json &result : json_lines(run.out)) {
        answered.insert(result["serial"].get<std::string>() + "=" +
                        result["answer"].get<std::string>());
    }
    EXPECT_EQ(answered,
              (std::set<std::string>{"00000002=firmware:2.1.0,hardware:1.0,serial:00000002",
                                     "00000004=firmware:2.1.0,hardware:1.0,serial:00000004"}));

    run = sim({"--modules", "2"}, {"--serials", "00000002,00000009", "info"});
    EXPECT_EQ(run.exit_code, 69) << describe(run);
    EXPECT_NE(run.err.find("no module with serial number 00000009"), std::string::npos);

    // One module that fails makes the whole run fail; the others still answer.
    run = sim({"--script", write("two.script", "module\nmodule\nstatus 1\n")},
              {"--all", "config", "set", "2", "volume:3"});
    EXPECT_EQ(run.exit_code, 74) << describe(run);
    EXPECT_NE(run.out.find("00000001: config set: ok"), std::string::npos) << describe(run);
    EXPECT_NE(run.err.find("module 00000002"), std::string::npos) << describe(run);

    run = tool({"--all", "merge-palm"});
    EXPECT_EQ(run.exit_code, 64) << describe(run);
}

// The second module is pulled as the tool lists the bus the fourth time (the
// tool lists it as it starts and for the watch's starting point, so this is a
// walk of the watch itself, whatever the machine's load) and plugged in again
// just after, as a new device.
TEST_F(Qlhidctl, WatchPrintsModulesThatLeaveAndArrive) {
    if (through_libusb1()) {
        // "unplug listed=N" counts libusb-0.1's walks (it asks each device
        // node for its connection as it lists the bus); libusb-1.0 lists from
        // its own device list, which qlhid-sim cannot see. Hot-plug events
        // through libusb-1.0 are e2e.usb1.replug's.
        GTEST_SKIP() << "the script's listed= counts libusb-0.1's walks";
    }
    const std::string script = write("plug.script", "module\nmodule\nunplug listed=4\nplug at=0\n");
    const Outcome run = sim({"--script", script}, {"--json", "watch", "--count", "2"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    const std::vector<json> events = json_lines(run.out);
    ASSERT_EQ(events.size(), 2u) << describe(run);
    EXPECT_EQ(events[0]["event"], "left");
    EXPECT_EQ(events[0]["serial"], "00000002");
    EXPECT_EQ(events[1]["event"], "arrived");
    EXPECT_EQ(events[1]["serial"], "00000002");
    EXPECT_NE(events[0]["device"], events[1]["device"]);  // a new device number
}
#endif

// --timeout: a silent module ends `register face` (10 s of its own) within the
// 300 ms asked for and one pause, through the real libusb-0.1, with the
// status and the detail once each; standard error carries nothing else.
TEST_F(Qlhidctl, TimeoutBoundsTheWaitOfEveryAnswer) {
    using Clock = std::chrono::steady_clock;
    const auto milliseconds_since = [](Clock::time_point begun) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
    };
    // The same simulator and tool answering at once: what starting them costs
    // here (several seconds under emulation), to take off the timed run.
    Clock::time_point begun = Clock::now();
    const Outcome answered = scripted("status 0", {"--json", "register", "face", "x"});
    const auto start_cost = milliseconds_since(begun);
    ASSERT_EQ(answered.exit_code, 0) << describe(answered);

    begun = Clock::now();
    const Outcome run =
        scripted("silence", {"--timeout", "300", "--json", "register", "face", "x"});
    const auto took = milliseconds_since(begun);
    ASSERT_EQ(line_count(run.out), 1u) << describe(run);
    const json object = json::parse(run.out);
    EXPECT_EQ(object["name"], "QLHID_ERROR_TIMEOUT") << run.out;
    EXPECT_EQ(object["detail"], "no packet for 300 ms") << run.out;
    EXPECT_EQ(object["detail"].get<std::string>().find("no complete answer within the time limit"),
              std::string::npos)
        << "the detail repeats the status text: " << run.out;
    // The wait itself (the exact bound is the bench's, on its virtual clock):
    // the library's own limit would keep a silent module's registration for 10 s
    // and more.
    EXPECT_LT(took - start_cost, 3000)
        << describe(run) << "\nstarting took " << start_cost << " ms";
}
