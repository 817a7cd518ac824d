// SPDX-License-Identifier: MIT
// qlhidctl: brings recognition modules up, checks them and debugs them from a
// shell, through the library's public C interface.
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"
#include "fleet.h"
#include "module_access.h"
#include "module_return.h"
#include "transfer.h"
#include "watch.h"
#include "qlhid.h"
#include "exit_codes.h"
#include "library_log.h"
#include "report.h"
#include "requests.h"

using namespace qlhidctl;

namespace {

struct Options {
    std::optional<std::string> device;
    std::optional<std::string> serial;
    bool yes = false;
    bool json = false;
    bool usb_debug = false;
    uint32_t timeout_ms = 0;
    std::optional<std::string> usb;
    int32_t config_type = 0;
    std::string text;
    std::optional<std::string> optional_text;
    uint32_t snapshot_type = 0;
    std::optional<std::string> output;
    bool watch = false;
    int interval_ms = 500;
    int count = 0;
    int32_t operation = 0;
    uint32_t reboot_mode = 0;
    std::string path;
    bool all = false;
    std::optional<std::string> serials;
    bool wait = false;
    bool reboot_after = false;
    uint32_t wait_ms = kDefaultReturnMs;
    int watch_count = 0;
};

// A mistake on the command line found after CLI11 has parsed it.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The USB library --usb names, chosen before the first Init.
void choose_usb(const Options &options) {
    if (options.usb) {
        QLHID_SetUsbBackend(*options.usb == "libusb-1.0" ? QLHID_USB_LIBUSB_1_0
                                                         : QLHID_USB_LIBUSB_0_1);
    }
}

Invocation make_invocation(const Options &options) {
    choose_usb(options);
    Invocation invocation;
    invocation.choice.serial = options.serial;
    if (options.device) {
        std::string error;
        if (!parse_device_choice(*options.device, &invocation.choice, &error)) {
            throw UsageError(error);
        }
    }
    // The USB library's own lines only when asked for; set before the first walk of the bus.
    QLHID_SetUsbLogLevel(options.usb_debug ? 3 : 0);
    session_timeout_ms = options.timeout_ms;
    invocation.console = open_console(options.json);
    route_library_log(invocation.console, options.usb_debug);
    return invocation;
}

FleetChoice fleet_choice(const Options &options) {
    choose_usb(options);
    FleetChoice choice;
    choice.all = options.all;
    if (options.serials) {
        std::string error;
        if (!parse_serials(*options.serials, &choice.serials, &error)) {
            throw UsageError(error);
        }
    }
    if (many_modules(choice) && (options.device || options.serial)) {
        throw UsageError(
            "--all and --serials choose the modules: -d and --serial do not go with them");
    }
    choice.wait = options.wait;
    choice.reboot = options.reboot_after;
    choice.wait_ms = options.wait_ms;
    return choice;
}

// A command that opens the module and runs one request; with --all or
// --serials (`fleet`), every module named, each on its own thread.
void on_request(CLI::App *command, const std::string &name, const Options &options, int &exit_code,
                std::function<Result(QLHID_Session *)> request, bool fleet = false) {
    command->callback([&options, &exit_code, name, request, fleet] {
        const FleetChoice choice = fleet_choice(options);
        if (many_modules(choice) && !fleet) {
            throw UsageError(
                "--all and --serials go with upgrade, send, info, config get, "
                "config set and reboot");
        }
        if (many_modules(choice) || choice.wait) {
            exit_code = run_fleet(make_invocation(options), name, choice,
                                  [request](QLHID_Session *session, const ModuleProgress &) {
                                      return request(session);
                                  });
            return;
        }
        exit_code = run_request(make_invocation(options), name, request);
    });
}

// A usage error: one line on standard error, and with --json a result too.
int usage_error(const std::string &command, const std::string &message, bool json) {
    const std::string text = message + " (see qlhidctl --help)";
    if (json) {
        Console console;
        console.json = true;
        emit_json(console,
                  {{"command", command.empty() ? nlohmann::json(nullptr) : nlohmann::json(command)},
                   {"device", nullptr},
                   {"status", nullptr},
                   {"error", text},
                   {"exit_code", kExitUsage}});
    }
    std::fprintf(stderr, "qlhidctl: %s\n", text.c_str());
    return kExitUsage;
}

// The options every command takes.
void add_global_options(CLI::App &app, Options &options) {
    app.add_option("-d,--device", options.device,
                   "The module: its index (default 0), BUS/DEV or VID:PID, as `list` shows them");
    app.add_flag("--json", options.json, "Print one JSON object per command result");
    app.add_option("--serial", options.serial,
                   "The module with this serial number (as `list` shows it)");
    app.add_flag("--all", options.all,
                 "Every attached module at once, each on its own thread (upgrade, send, info, "
                 "config get/set, reboot)");
    app.add_option("--serials", options.serials,
                   "As --all, for the modules with these serial numbers (A,B,...)");
    app.add_option("--timeout", options.timeout_ms,
                   "Wait at most MS milliseconds for each answer (and each upgrade status) "
                   "instead of each request's own limit; 0: the request's own")
        ->option_text("MS");
    app.add_option("--usb", options.usb,
                   "The USB library: libusb-1.0 or libusb-0.1 (default: as QLHID_USB says, else "
                   "libusb-1.0 where it loads)")
        ->check(CLI::IsMember({"libusb-1.0", "libusb-0.1"}));
    app.add_flag("--usb-debug", options.usb_debug,
                 "Let the USB library's own lines (its level 3) and the library's "
                 "debugger-channel lines through to standard error");
}

// The commands that read the module or make one request of it, in the order
// --help lists them: list, info, config, register, merge-palm.
void add_module_commands(CLI::App &app, Options &options, int &exit_code) {
    app.add_subcommand("list", "List every module with its index, numbers, names and endpoints")
        ->callback([&options, &exit_code] { exit_code = run_list(make_invocation(options)); });

    on_request(
        app.add_subcommand("info", "Show the module's information text"), "info", options,
        exit_code, [](QLHID_Session *session) { return request_info(session); }, true);

    CLI::App *config = app.add_subcommand("config", "Read or write a configuration");
    config->require_subcommand(1, 1);
    CLI::App *config_get = config->add_subcommand("get", "Read configuration TYPE");
    config_get->add_option("TYPE", options.config_type, "Configuration type")->required();
    on_request(
        config_get, "config get", options, exit_code,
        [&options](QLHID_Session *session) {
            return request_config_get(session, options.config_type);
        },
        true);
    CLI::App *config_set = config->add_subcommand("set", "Write TEXT as configuration TYPE");
    config_set->add_option("TYPE", options.config_type, "Configuration type")->required();
    config_set->add_option("TEXT", options.text, "Configuration text")->required();
    on_request(
        config_set, "config set", options, exit_code,
        [&options](QLHID_Session *session) {
            return request_config_set(session, options.config_type, options.text);
        },
        true);

    CLI::App *reg = app.add_subcommand("register", "Register a face or a palm");
    reg->require_subcommand(1, 1);
    CLI::App *face = reg->add_subcommand("face", "Register the face described by TEXT");
    face->add_option("TEXT", options.text, "Registration text")->required();
    on_request(face, "register face", options, exit_code, [&options](QLHID_Session *session) {
        return request_register_face(session, options.text);
    });
    CLI::App *palm = reg->add_subcommand("palm", "Register the palm described by TEXT");
    palm->add_option("TEXT", options.text, "Registration text")->required();
    on_request(palm, "register palm", options, exit_code, [&options](QLHID_Session *session) {
        return request_register_palm(session, options.text);
    });

    on_request(app.add_subcommand("merge-palm", "Merge the module's palm data"), "merge-palm",
               options, exit_code,
               [](QLHID_Session *session) { return request_merge_palm(session); });
}

// snapshot, poll, data and reboot.
void add_reading_commands(CLI::App &app, Options &options, int &exit_code) {
    CLI::App *snapshot = app.add_subcommand("snapshot", "Take a snapshot");
    snapshot->add_option("--type", options.snapshot_type, "Snapshot type, 0 or 1 (default 0)")
        ->check(CLI::Range(0, 1));
    snapshot->add_option("-o,--output", options.output, "Write the answer's bytes to FILE");
    snapshot->callback([&options, &exit_code] {
        exit_code = run_snapshot(make_invocation(options), options.snapshot_type, options.output);
    });

    CLI::App *poll = app.add_subcommand("poll", "Poll for the latest match result");
    poll->add_flag("--watch", options.watch, "Poll again and again until interrupted");
    poll->add_option("--interval", options.interval_ms, "Milliseconds between polls (default 500)")
        ->check(CLI::Range(1, 3600000));
    poll->add_option("--count", options.count, "With --watch: stop after this many polls")
        ->check(CLI::NonNegativeNumber);
    poll->callback([&options, &exit_code] {
        exit_code =
            run_poll(make_invocation(options), options.watch, options.interval_ms, options.count);
    });

    CLI::App *data = app.add_subcommand("data", "Run a module-data operation");
    data->add_option("OPERATION", options.operation, "Operation, 1 to 20")
        ->required()
        ->check(CLI::Range(1, 20));
    data->add_option("TEXT", options.optional_text, "Text sent with the operation");
    on_request(data, "data", options, exit_code, [&options](QLHID_Session *session) {
        return request_module_data(session, options.operation, options.optional_text);
    });

    CLI::App *reboot = app.add_subcommand("reboot", "Reboot the module");
    reboot->add_option("--mode", options.reboot_mode, "Reboot mode, 0 or 1 (default 0)")
        ->check(CLI::Range(0, 1));
    reboot->add_flag("--wait", options.wait,
                     "Wait for the module to come back (the same serial number) and read its "
                     "information text");
    reboot->add_option("--wait-ms", options.wait_ms,
                       "With --wait: the time limit in milliseconds (default 60000)");
    on_request(
        reboot, "reboot", options, exit_code,
        [&options](QLHID_Session *session) { return request_reboot(session, options.reboot_mode); },
        true);
}

// send and upgrade: one module with its progress bar, or many at once.
void add_transfer_commands(CLI::App &app, Options &options, int &exit_code) {
    const auto transfer = [&options, &exit_code](bool is_upgrade) {
        const FleetChoice choice = fleet_choice(options);
        if (!is_upgrade && (choice.wait || choice.reboot)) {
            throw UsageError("--wait and --reboot go with upgrade");
        }
        if (choice.reboot && !choice.wait) {
            throw UsageError("--reboot goes with --wait");
        }
        if (many_modules(choice)) {
            const std::string path = options.path;
            exit_code = run_fleet(
                make_invocation(options), is_upgrade ? "upgrade" : "send", choice,
                [path, is_upgrade](QLHID_Session *session, const ModuleProgress &progress) {
                    return request_transfer_quietly(session, is_upgrade, path, progress);
                });
            return;
        }
        exit_code = run_transfer(make_invocation(options), is_upgrade, options.path,
                                 {choice.wait, choice.reboot, choice.wait_ms});
    };
    CLI::App *send = app.add_subcommand("send", "Send FILE to the module (file transfer)");
    send->add_option("FILE", options.path, "File to send")->required();
    send->callback([transfer] { transfer(false); });

    CLI::App *upgrade = app.add_subcommand("upgrade", "Install the firmware IMAGE");
    upgrade->add_option("IMAGE", options.path, "Firmware image")->required();
    upgrade->add_flag("--wait", options.wait,
                      "After \"upgrade complete\", wait for the module to reboot and come back "
                      "(the same serial number), open it and read its information text; exit 0 "
                      "only when it came back");
    upgrade->add_flag("--reboot", options.reboot_after,
                      "With --wait: send the reboot request first, for a module that does not "
                      "reboot by itself");
    upgrade->add_option("--wait-ms", options.wait_ms,
                        "With --wait: the time limit in milliseconds (default 60000)");
    upgrade->callback([transfer] { transfer(true); });
}

// watch and demo.
void add_session_commands(CLI::App &app, Options &options, int &exit_code) {
    CLI::App *watch = app.add_subcommand(
        "watch", "Print the modules that arrive and leave until Ctrl-C (hot-plug events)");
    watch->add_option("--count", options.watch_count, "Stop after this many events")
        ->check(CLI::NonNegativeNumber);
    watch->callback([&options, &exit_code] {
        exit_code = run_watch(make_invocation(options), options.watch_count);
    });

    CLI::App *demo = app.add_subcommand(
        "demo", "Run a session against the module, one line per step (reading only, unless --yes)");
    demo->add_flag("--yes", options.yes,
                   "Also run the steps that change the module (configuration 2 is restored)");
    demo->callback(
        [&options, &exit_code] { exit_code = run_demo(make_invocation(options), options.yes); });
}

// Parses the command line, which runs the command; gives the exit status of a
// usage error, of --help or --version, or `exit_code` as the command left it.
int parse_and_run(CLI::App &app, int argc, char **argv, const int &exit_code) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion &version) {
        return app.exit(version);
    } catch (const CLI::ParseError &error) {
        const CommandWords words = read_command_words(&app, argc, argv);
        return usage_error(words.path, words.problem.empty() ? error.what() : words.problem,
                           asks_for_json(argc, argv));
    } catch (const UsageError &error) {
        return usage_error(read_command_words(&app, argc, argv).path, error.what(),
                           asks_for_json(argc, argv));
    }
    return exit_code;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    int exit_code = kExitOk;

    CLI::App app{"qlhidctl: bring up, check and debug face and palm recognition modules."};
    app.require_subcommand(1, 1);
    app.fallthrough();  // -d and --json are accepted after the command as well
    app.footer(std::string("\n") + exit_code_help());
    // The tool's version is the header's it was built with; the library's is the one loaded.
    app.set_version_flag(
        "--version",
        std::string("qlhidctl ") + QLHID_VERSION_STRING + " (library " + QLHID_GetVersion() + ")",
        "Print the tool's and the library's versions and exit");
    add_global_options(app, options);
    add_module_commands(app, options, exit_code);
    add_reading_commands(app, options, exit_code);
    add_transfer_commands(app, options, exit_code);
    add_session_commands(app, options, exit_code);
    return parse_and_run(app, argc, argv, exit_code);
}
