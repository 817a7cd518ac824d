// SPDX-License-Identifier: MIT
#include "hosts/umockdev/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>

namespace qlhid::sim::umockdev {
namespace {

// Finds the helper library, builds the child's environment, then spawns the command and relays
// signals to it until it ends. run_child() publishes the child's pid in child_pid, which both the
// signal handler and signal_child() use through forward_signal(). The pid and the `starting` flag
// are file-wide, so there is room for one child at a time. preload_helper() supplies the path that
// child_environment() puts into LD_PRELOAD.
constexpr const char *kPreload = "libumockdev-preload.so.0";

// Read inside a signal handler, hence the type; 0 means that no child is known.
volatile sig_atomic_t child_pid = 0;

// The child can run, and its requests reach the modules, before posix_spawnp
// has given its pid back: a module's signal waits for it (the child is then
// inside a request, waiting as well), so that it reaches the child at the
// point the script names rather than going nowhere.
std::mutex start_lock;
std::condition_variable started;
bool starting = false;

void forward_signal(int signal_number) {
    const pid_t pid = child_pid;
    // kill() with pid 0 would signal this program's whole process group.
    if (pid > 0) {
        kill(pid, signal_number);
    }
}

bool starts_with(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

std::string preload_helper(std::string *error) {
    char self[4096];
    // readlink() does not terminate the text, so the string below is built from the returned
    // length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        *error = std::string("cannot find this program's own path: ") + std::strerror(errno);
        return "";
    }
    std::string folder(self, static_cast<size_t>(length));
    // Keeps the slash: "/opt/bin/qlhid-sim" becomes "/opt/bin/", ready for a name to be appended.
    folder.erase(folder.rfind('/') + 1);
    const std::string candidates[] = {
        folder + QLHID_SIM_PRELOAD_NAME,
        folder + QLHID_SIM_PRELOAD_INSTALLED + "/" + QLHID_SIM_PRELOAD_NAME,
    };
    for (const std::string &candidate : candidates) {
        if (access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    *error = "cannot find its preload library " + candidates[0] + " or " + candidates[1];
    return "";
}

std::vector<std::string> child_environment(char **environment, const std::string &helper) {
    std::vector<std::string> result;
    std::string preload;
    std::string asan_options;
    bool have_asan_options = false;
    for (char **entry = environment; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The variables rebuilt below are held back from the copy, so that each appears once in
        // the result.
        if (starts_with(text, "LD_PRELOAD=")) {
            preload = text.substr(std::strlen("LD_PRELOAD="));
        } else if (starts_with(text, "USB_DEVFS_PATH=")) {
            continue;  // replaced below
        } else if (starts_with(text, "ASAN_OPTIONS=")) {
            asan_options = text.substr(std::strlen("ASAN_OPTIONS="));
            have_asan_options = true;
        } else {
            result.push_back(text);
        }
    }
    const size_t umockdev = preload.find(kPreload);
    if (umockdev == std::string::npos) {
        // An LD_PRELOAD of "a.so" becomes "a.so:", the helper, ":" and umockdev's library; an
        // empty one gets no leading colon, and the helper comes first.
        preload += (preload.empty() ? "" : ":") + helper + ":" + kPreload;
    } else if (preload.find(helper) == std::string::npos) {
        preload.insert(umockdev, helper + ":");
    }
    result.push_back("LD_PRELOAD=" + preload);
    // libusb-0.1 looks in USB_DEVFS_PATH first; it must find the testbed's folder.
    result.push_back("USB_DEVFS_PATH=/dev/bus/usb");
    // "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0"; a setting of that option
    // already present, whatever its value, is left as it is.
    if (asan_options.find("verify_asan_link_order") == std::string::npos) {
        asan_options += have_asan_options && !asan_options.empty() ? ":" : "";
        asan_options += "verify_asan_link_order=0";
    }
    result.push_back("ASAN_OPTIONS=" + asan_options);
    return result;
}

int run_child(const std::vector<std::string> &command, const std::vector<std::string> &environment,
              std::string *error) {
    std::vector<char *> argv;
    for (const std::string &word : command) {
        // The arrays point into the caller's strings, which must stay unchanged until the spawn
        // returns.
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : environment) {
        envp.push_back(const_cast<char *>(entry.c_str()));
    }
    envp.push_back(nullptr);

    struct sigaction forward {};
    forward.sa_handler = forward_signal;
    sigemptyset(&forward.sa_mask);
    struct sigaction previous[3];
    const int forwarded[3] = {SIGINT, SIGTERM, SIGHUP};
    // The old handlers are kept, to be put back once the child has ended.
    for (int i = 0; i < 3; ++i) {
        sigaction(forwarded[i], &forward, &previous[i]);
    }

    pid_t pid = 0;
    {
        // Set before the spawn, so that a signal_child() call made by the child's first requests
        // waits for the pid.
        const std::lock_guard<std::mutex> lock(start_lock);
        starting = true;
    }
    const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    {
        const std::lock_guard<std::mutex> lock(start_lock);
        starting = false;
        child_pid = spawned == 0 ? pid : 0;
    }
    started.notify_all();
    int result = -1;
    // posix_spawnp() returns its error number, so the message uses that and not errno.
    if (spawned != 0) {
        *error = "cannot run " + command[0] + ": " + std::strerror(spawned);
    } else {
        int status = 0;
        pid_t waited = 0;
        do {
            // A forwarded signal interrupts the wait, as the handler is installed without
            // SA_RESTART; the child may still be running, so the wait resumes.
            waited = waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        {
            const std::lock_guard<std::mutex> lock(start_lock);
            // Once the child is reaped the system may reuse its number, so later signals must find
            // 0 here.
            child_pid = 0;
        }
        if (waited < 0) {
            *error = std::string("cannot wait for the command: ") + std::strerror(errno);
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            // A child killed by SIGTERM (15) gives 143, as a shell would report it.
            result = 128 + WTERMSIG(status);
        }
    }
    for (int i = 0; i < 3; ++i) {
        sigaction(forwarded[i], &previous[i], nullptr);
    }
    return result;
}

void signal_child(int signal_number) {
    std::unique_lock<std::mutex> lock(start_lock);
    // Blocks only between the start of a spawn and its outcome. After a failed spawn, or with no
    // child, child_pid is 0 and nothing is sent.
    started.wait(lock, [] { return !starting; });
    forward_signal(signal_number);
}

}  // namespace qlhid::sim::umockdev
