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

const char *const kScriptHelp =
    "\n"
    "Module scripts: one directive a line, # starts a comment outside quotes.\n"
    "Numbers are decimal or 0x-hex; DATA is \"text\" (escapes \\\\ \\\" \\n \\r \\t \\0\n"
    "\\xHH) or hex:HHHH. Each reaction answers one request, in order; once they\n"
    "are used up the module answers as a standard module does.\n"
    "  module [vendor=N] [product=N] [configuration=N] [interface=N]\n"
    "         [in-endpoint=N] [out-endpoint=N] [in=N] [out=N]\n"
    "         [manufacturer-name=T] [product-name=T] [serial=T]\n"
    "         [subclass=N] [protocol=N]\n"
    "                     starts a module (in/out: packet sizes; an endpoint 0:\n"
    "                     none; subclass/protocol: the HID interface's, 1 1 a boot\n"
    "                     keyboard; T: its strings, a word or hex:HHHH); first\n"
    "                     line if any\n"
    "Reactions:\n"
    "  answer TYPE DATA [delay=MS]      one message of TYPE\n"
    "  status VALUE [delay=MS]          a status answer (0 success, 1 failure)\n"
    "  fault KIND TYPE DATA [frame=N] [sub-protocol=N] [delay=MS]\n"
    "                     the message with one fault; KIND: bad-magic,\n"
    "                     bad-sub-protocol, bad-checksum, continuation-first,\n"
    "                     first-frame-twice, payload-beyond-capacity,\n"
    "                     payload-beyond-sent, index-beyond-count, short-total,\n"
    "                     huge-total, mismatched-continuation, data-beyond-total,\n"
    "                     zero-payload, claims-largest, short-frame, frame-twice,\n"
    "                     missing-frames\n"
    "  packet DATA [delay=MS]           one IN packet of exactly these bytes\n"
    "  begin ... end                    the answer, status, fault and packet lines\n"
    "                     between are one reaction; vanish last: then it goes\n"
    "  silence                          no answer: the request times out\n"
    "  vanish                           the module disappears instead\n"
    "  leftover TYPE DATA [frames=N]    N frames now, the rest before the next\n"
    "                     request's answer\n"
    "At once:\n"
    "  unasked answer|status|fault|packet ...   offered before any request\n"
    "  fail-writes FROM RESULT          OUT frames from the FROM-th report RESULT\n"
    "  disappear                        every transfer fails from now on\n"
    "  match TEXT                       a result for a later match poll\n"
    "  config TYPE TEXT                 what a read of configuration TYPE gives\n"
    "  keep-bytes N                     keep the first N bytes received (count the rest)\n"
    "  signal INT|TERM|HUP write=N|packet=N\n"
    "                     the program gets the signal as the module takes its\n"
    "                     N-th OUT frame or hands out its N-th IN packet (0: first)\n"
    "  unplug at=MS                     the module is pulled MS ms after serving began\n"
    "  unplug listed=N                  or as the program lists the bus the N-th time\n"
    "  plug at=MS                       it is plugged in again then, as a new device,\n"
    "                     or, when due before an unplug listed=N, just after it\n"
    "                     (all on Linux)\n"
    "Example:\n"
    "  status 1                     # the next request: the module reports failure\n"
    "  answer 10 \"face_threshold:80\"\n"
    "  silence                      # then no answer: that request times out\n";

std::string usage(const HostWords &host) {
    return std::string(
               "usage: qlhid-sim [OPTIONS] -- COMMAND [ARGS...]\n"
               "       qlhid-sim --replay CAPTURE --write-script OUT\n"
               "Runs COMMAND against virtual recognition modules ") +
           host.serving +
           "\n"
           "  --script FILE      a module script (see Module scripts, below): it makes\n"
           "                     the modules it describes, one when it has no module\n"
           "                     line; repeat for more; modules are numbered in the\n"
           "                     order they are made\n"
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
           "  --keyboard         one more device after the modules, not a module: a\n"
           "                     boot keyboard 0x1d6b:0x0104 (HID subclass 1, protocol\n"
           "                     1) with one 8-byte interrupt IN endpoint; on Linux the\n"
           "                     kernel's HID driver holds it as it holds the modules\n"
           "  --detach-fails N   on Linux, detaching that driver fails with errno N\n"
           "                     (13 is EACCES); the driver stays\n"
           "  --reboots          a module that acknowledges a reboot request leaves the\n"
           "                     bus (its transfers fail with ENODEV, its device node\n"
           "                     goes) and comes back --reboot-ms later as a new device\n"
           "                     (on Linux)\n"
           "  --upgrade-reboots  as --reboots, and a module also reboots by itself once\n"
           "                     it has sent \"upgrade complete\"; its information text\n"
           "                     then names the image it runs (image:CHECKSUM)\n"
           "  --reboot-ms MS     how long a reboot takes (2000 unless given)\n"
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
           "itself failed; 127: COMMAND could not be started; 64: a mistake on the\n"
           "command line.\n" +
           kScriptHelp;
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
        if (option == "--keyboard") {
            options->keyboard = true;
            continue;
        }
        if (option == "--reboots" || option == "--upgrade-reboots") {
            options->reboots = true;
            options->upgrade_reboots = options->upgrade_reboots || option == "--upgrade-reboots";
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
                             option == "--replay" || option == "--write-script" ||
                             option == "--reboot-ms"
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
        } else if (option == "--reboot-ms") {
            if (!parse_number(value, 0, 600000, &number)) {
                *error = "--reboot-ms takes milliseconds from 0 to 600000";
                return false;
            }
            options->reboot_ms = static_cast<uint32_t>(number);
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
        std::fprintf(stderr, "qlhid-sim: %s (see qlhid-sim --help)\n", error.c_str());
        return kUsageError;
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

ModuleDescription keyboard_description() {
    ModuleDescription d;
    d.vendor_id = 0x1D6B;
    d.product_id = 0x0104;
    d.in_endpoint = 0x81;
    d.in_max_packet_size = 8;
    d.out_endpoint = 0;
    d.out_max_packet_size = 0;
    d.interface_subclass = 1;
    d.interface_protocol = 1;
    d.manufacturer = "Development board";
    d.product = "Keyboard";
    d.serial_number.clear();
    return d;
}

ModuleDescription with_overrides(const Options &options, ModuleDescription description) {
    description.in_max_packet_size = options.in_size.value_or(description.in_max_packet_size);
    description.out_max_packet_size = options.out_size.value_or(description.out_max_packet_size);
    description.vendor_id = options.vendor.value_or(description.vendor_id);
    description.product_id = options.product.value_or(description.product_id);
    return description;
}

}  // namespace qlhid::sim::port
