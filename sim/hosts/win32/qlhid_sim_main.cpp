// SPDX-License-Identifier: MIT
// qlhid-sim for Windows: runs a program against virtual recognition modules,
// with the command line qlhid-sim has on every host. The program reaches the
// modules through the virtual libusb0.dll, which reads this launcher's options
// from the environment, serves the modules, and writes the state folder when
// the program ends. The virtual libusb0.dll lies beside this launcher, in the
// test folder, and the program finds it through the PATH: Windows looks in
// the program's own folder and the system folders first, so neither may hold
// a libusb0.dll.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "launch_options.h"
#include "start_process.h"
#include "model/module.h"
#include "program/composition.h"
#include "program/options.h"
#include "program/state_dir.h"

namespace {

using namespace qlhid::sim;

constexpr int kNotStarted = 127;

const port::HostWords kHostWords = {
    "through the virtual\n"
    "libusb0.dll beside qlhid-sim, which it puts first on COMMAND's PATH,\n"
    "serving them until COMMAND ends; exits with its status.\n",
    "Module i is on bus bus-0 of that libusb0.dll as device\n"
    "\\\\.\\libusb0-NNNN--0xVVVV-0xPPPP, with NNNN = i + 1 and its vendor and\n"
    "product numbers, as libusb-win32 names devices.\n",
};

// This launcher's folder, where the virtual libusb0.dll is.
std::string own_folder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return std::string();
    }
    std::string folder(path, length);
    const size_t separator = folder.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : folder.substr(0, separator);
}

std::string full_path(const std::string &path) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

// A libusb0.dll the program would load before the virtual one in `own`: in
// the program's folder or a system folder. Empty when there is none.
std::string shadowing_library(const std::string &program, const std::string &own) {
    std::vector<std::string> folders;
    const size_t separator = program.find_last_of("\\/");
    if (separator != std::string::npos) {
        folders.push_back(program.substr(0, separator));
    }
    char system[MAX_PATH];
    const UINT length = GetSystemDirectoryA(system, sizeof system);
    if (length > 0 && length < sizeof system) {
        folders.emplace_back(system, length);
    }
    for (const std::string &folder : folders) {
        const std::string library = folder + "\\libusb0.dll";
        if (lstrcmpiA(full_path(folder).c_str(), full_path(own).c_str()) != 0 &&
            GetFileAttributesA(library.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return library;
        }
    }
    return std::string();
}

// Puts `folder` first on the PATH the program inherits.
bool put_first_on_path(const std::string &folder) {
    std::string path = folder;
    const DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (size > 0) {
        std::string old(size, '\0');
        const DWORD length = GetEnvironmentVariableA("PATH", old.data(), size);
        old.resize(length < size ? length : 0);
        if (!old.empty()) {
            path += ";" + old;
        }
    }
    return SetEnvironmentVariableA("PATH", path.c_str()) != FALSE;
}

int run_program(const std::vector<std::string> &command) {
    std::string line = qlhid::sim::win32::command_line(command);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!win32::start_process(line, startup, process, "qlhid-sim")) {
        std::fprintf(stderr, "qlhid-sim: cannot start %s (error %lu)\n", command[0].c_str(),
                     GetLastError());
        return kNotStarted;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = kNotStarted;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// Checks what the program will need, then starts it with the virtual
// libusb0.dll, which serves the modules itself.
int serve(const port::Options &options, const std::vector<ModuleScript> &modules) {
    // The virtual bus keeps its modules for the whole run.
    if (options.reboots) {
        return port::setup_failed("--reboots and --upgrade-reboots need the umockdev host");
    }
    for (const ModuleScript &script : modules) {
        Module probe(script.description);
        apply_script(script, probe);
        if (!probe.plug_schedule().empty()) {
            return port::setup_failed("unplug and plug need the umockdev host");
        }
    }
    std::string error;
    // The state of modules the program never reaches is still theirs: nothing
    // received. The virtual libusb0.dll overwrites it when it is used.
    if (!options.state_dir.empty()) {
        for (size_t i = 0; i < modules.size(); ++i) {
            const Module untouched(modules[i].description);
            if (!port::clear_module_state(options.state_dir, i, &error) ||
                !port::write_module_state(options.state_dir, i, untouched, {}, &error)) {
                return port::setup_failed(error);
            }
        }
    }
    const std::string folder = own_folder();
    if (folder.empty() || !put_first_on_path(folder)) {
        return port::setup_failed("cannot put the virtual libusb0.dll on the PATH");
    }
    const std::string shadow = shadowing_library(options.command[0], folder);
    if (!shadow.empty()) {
        return port::setup_failed(shadow + " would be loaded instead of the virtual libusb0.dll");
    }
    if (!SetEnvironmentVariableA(win32::kOptionsVariable, win32::options_text(options).c_str())) {
        return port::setup_failed("cannot set " + std::string(win32::kOptionsVariable));
    }
    std::fflush(stdout);
    return run_program(options.command);
}

}  // namespace

int main(int argc, char **argv) {
    return port::host_main(argc, argv, kHostWords, serve);
}
