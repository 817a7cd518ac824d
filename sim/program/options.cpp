// SPDX-License-Identifier: MIT
#include "program/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "qlhid.h"

namespace qlhid::sim::port {
namespace {

bool parse_number(const std::string &text, long low, long high, long *value) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || number < low || number > high) {
        return false;
    }
    *value = number;
    return true;
}

bool parse_u16(const std::string &text, long low, std::optional<uint16_t> *field) {
    long value = 0;
    if (!parse_number(text, low, 0xFFFF, &value)) {
        return false;
    }
    *field = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

std::string usage(const HostWords &host) {
    return std::string(
               "usage: qlhid-sim [OPTIONS] -- COMMAND [ARGS...]\n"
               "       qlhid-sim --replay CAPTURE --write-script OUT\n"
               "Runs COMMAND against virtual recognition modules ") +
           host.serving +
           "\n"
           "  --script FILE      a module script (sim/script.h): it makes the modules it\n"
           "                     describes, one when it has no module line; repeat for\n"
           "                     more; modules are numbered in the order they are made\n"
           "  --modules N        modules in all (default: as many as the scripts make,\n"
           "                     or 1); those beyond the scripts' are plain modules\n"
           "  --in-size B        wMaxPacketSize of every IN endpoint (default 1024)\n"
           "  --out-size B       wMaxPacketSize of every OUT endpoint (default 1024)\n"
           "  --vendor 0xVVVV    idVendor of every module (default 0x2c7a)\n"
           "  --product 0xPPPP   idProduct of every module (default 0x0504)\n"
           "  --state-dir DIR    after COMMAND ends, write what each module received\n"
           "                     to DIR/module<i>/ (messages.tsv, transfers.tsv,\n"
           "                     files.tsv, file<n>.bin, events.log, faults.log)\n"
           "  --no-kernel-driver on Linux, start the modules free; by default the\n"
           "                     kernel's HID driver (usbhid) holds each module's\n"
           "                     interface, as on a real host, until the program\n"
           "                     detaches it\n"
           "  --detach-fails N   on Linux, detaching that driver fails with errno N\n"
           "                     (13 is EACCES); the driver stays\n"
           "  --pcap FILE        write every transfer between the host and the modules\n"
           "                     to FILE as a Linux usbmon capture (pcap, link type\n"
           "                     220) for Wireshark or tshark\n"
           "  --replay FILE      module 0 answers as in the capture FILE (usbmon or\n"
           "                     USBPcap, pcap or pcapng): the host's writes are matched\n"
           "                     in order against the captured ones and answered with\n"
           "                     the captured packets, with their timing; the first\n"
           "                     write that differs is reported on standard error and\n"
           "                     the module then answers on its own\n"
           "  --replay-fast      with --replay: answer without the captured delays\n"
           "  --replay-strict    with --replay: after a differing write, stay silent\n"
           "  --write-script OUT with --replay: write the captured exchange to OUT as a\n"
           "                     module script (see --script), to edit by hand; without\n"
           "                     COMMAND, do only that\n"
           "  --help             this text\n"
           "  --version          qlhid-sim's version\n"
           "\n" +
           host.placement +
           "The options given override what a script says. Exit status 125: qlhid-sim\n"
           "itself failed; 127: COMMAND could not be started; 2: a mistake on the\n"
           "command line.\n";
}

std::string version_line() {
    return std::string("qlhid-sim ") + QLHID_VERSION_STRING + "\n";
}

bool parse_options(int argc, char **argv, Options *options, std::string *error) {
    for (int w = 1; w < argc && std::string(argv[w]) != "--"; ++w) {
        options->words.push_back(argv[w]);
    }
    int i = 1;
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "--help" || option == "-h") {
            options->help = true;
            return true;
        }
        if (option == "--version") {
            options->version = true;
            return true;
        }
        if (option == "--no-kernel-driver") {
            options->kernel_driver = false;
            continue;
        }
        if (option == "--replay-fast" || option == "--replay-strict") {
            (option == "--replay-fast" ? options->replay_fast : options->replay_strict) = true;
            continue;
        }
        if (i + 1 >= argc) {
            *error = option == "--modules" || option == "--in-size" || option == "--out-size" ||
                             option == "--vendor" || option == "--product" ||
                             option == "--script" || option == "--state-dir" ||
                             option == "--detach-fails" || option == "--pcap" ||
                             option == "--replay" || option == "--write-script"
                         ? "missing value after " + option
                         : "unknown option " + option;
            return false;
        }
        const std::string value = argv[++i];
        long number = 0;
        if (option == "--modules") {
            if (!parse_number(value, 1, kMaxModules, &number)) {
                *error = "--modules takes a count from 1 to " + std::to_string(kMaxModules);
                return false;
            }
            options->modules = static_cast<int>(number);
        } else if (option == "--in-size" || option == "--out-size") {
            if (!parse_u16(value, 1,
                           option == "--in-size" ? &options->in_size : &options->out_size)) {
                *error = option + " takes a packet size from 1 to 65535";
                return false;
            }
        } else if (option == "--vendor" || option == "--product") {
            if (!parse_u16(value, 0, option == "--vendor" ? &options->vendor : &options->product)) {
                *error = option + " takes a 16-bit number such as 0x0504";
                return false;
            }
        } else if (option == "--detach-fails") {
            if (!parse_number(value, 1, 4095, &number)) {
                *error = "--detach-fails takes an errno from 1 to 4095";
                return false;
            }
            options->detach_errno = static_cast<int>(number);
        } else if (option == "--script") {
            options->scripts.push_back(value);
        } else if (option == "--state-dir") {
            options->state_dir = value;
        } else if (option == "--pcap") {
            options->pcap = value;
        } else if (option == "--replay") {
            options->replay = value;
        } else if (option == "--write-script") {
            options->write_script = value;
        } else {
            *error = "unknown option " + option;
            return false;
        }
    }
    for (; i < argc; ++i) {
        options->command.push_back(argv[i]);
    }
    if (options->replay.empty() &&
        (options->replay_fast || options->replay_strict || !options->write_script.empty())) {
        *error = "--replay-fast, --replay-strict and --write-script go with --replay";
        return false;
    }
    if (options->command.empty() && options->write_script.empty()) {
        *error = "no command given after --";
        return false;
    }
    return true;
}

int setup_failed(const std::string &message) {
    std::fprintf(stderr, "qlhid-sim: %s\n", message.c_str());
    return kSetupFailed;
}

int read_command_line(int argc, char **argv, const HostWords &host, Options *options) {
    std::string error;
    if (!parse_options(argc, argv, options, &error)) {
        std::fprintf(stderr, "qlhid-sim: %s\n%s", error.c_str(), usage(host).c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(usage(host).c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::fputs(version_line().c_str(), stdout);
        return 0;
    }
    return kRunCommand;
}

ModuleDescription with_overrides(const Options &options, ModuleDescription description) {
    description.in_max_packet_size = options.in_size.value_or(description.in_max_packet_size);
    description.out_max_packet_size = options.out_size.value_or(description.out_max_packet_size);
    description.vendor_id = options.vendor.value_or(description.vendor_id);
    description.product_id = options.product.value_or(description.product_id);
    return description;
}

}  // namespace qlhid::sim::port
