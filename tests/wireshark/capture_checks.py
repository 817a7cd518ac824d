#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks of qlhid-sim --pcap, the Wireshark dissector and qlhid-sim --replay.

  capture  runs `qlhidctl --json demo` under qlhid-sim --pcap: OUT/demo.pcap, OUT/demo.json
  dissect  reads OUT/demo.pcap with tshark and the Lua dissector and checks the decoded fields
  replay   replays OUT/demo.pcap to `qlhidctl --json demo`: the same answers, no differing write
  fault    captures a qlhidctl command against a scripted fault, replays the capture to the
           same command and compares status, detail and exit code
  exchange runs a program (after --) under --pcap through --wine, reads the capture with tshark,
           and replays it to the same program: the Windows host's capture and replay
  spoilt   captures polls answered with every kind of spoilt frame (--script), checks that the
           dissector flags each with the library's reason, and that a replay gives the same polls
  commands captures every request that carries a command block, checks that the dissector names
           what each asks for, and that its table (--lua) holds no code the library never sends
"""
import argparse
import json
import os
import re
import struct
import subprocess
import sys

# What the demo sends as command blocks, in order (config get 2, 3, 4, 6, 0;
# config set 2; config get 2; config set 2 to restore; register face, palm;
# poll; data 1).
DEMO = ["demo", "--yes"]
DEMO_COMMANDS = [117, 335, 337, 31, 142, 118, 117, 118, 109, 200, 22, 104]
FIELDS = [
    "frame.number", "usb.endpoint_address", "usb.data_len", "qlhid.total_len",
    "qlhid.checksum.status", "qlhid.checksum.computed", "qlhid.checksum", "qlhid.cmd.code",
    "qlhid.cmd.text", "qlhid.msg.kind", "qlhid.msg.frames", "qlhid.answer.text",
    "qlhid.announce.tag", "qlhid.announce.size", "qlhid.announce.name", "qlhid.upgrade.complete",
    "_ws.expert.message", "_ws.malformed", "_ws.lua.text",
]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def finish():
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def answers(json_lines):
    """Each demo step's (step, status, answer, answer_hex)."""
    out = []
    for line in json_lines.splitlines():
        record = json.loads(line)
        if "step" in record:
            out.append((record["step"], record["status"], record.get("answer"),
                        record.get("answer_hex")))
    return out


def capture(args):
    os.makedirs(args.out, exist_ok=True)
    pcap = os.path.join(args.out, "demo.pcap")
    done = run([args.sim, "--script", args.script, "--pcap", pcap, "--", args.ctl, "--json"] + DEMO)
    sys.stderr.write(done.stderr)
    check(done.returncode == 0, "the demo under --pcap exits 0, not %d" % done.returncode)
    with open(os.path.join(args.out, "demo.json"), "w") as out:
        out.write(done.stdout)
    check(os.path.getsize(pcap) > 24, "the capture holds records")
    finish()


def tshark_fields(args, extra, pcap=None):
    command = [args.tshark, "-n", "-X", "lua_script:" + args.lua, "-r",
               pcap or os.path.join(args.out, "demo.pcap"), "-T", "fields", "-E", "separator=\t",
               "-E", "occurrence=a", "-E", "aggregator=|"] + extra
    for field in FIELDS:
        command += ["-e", field]
    done = run(command)
    lines = [line for line in done.stderr.splitlines() if "Running as user" not in line]
    check(done.returncode == 0 and not lines,
          "tshark runs the dissector cleanly (exit %d): %s" % (done.returncode, lines[:5]))
    rows = []
    for line in done.stdout.splitlines():
        values = line.split("\t")
        rows.append(dict(zip(FIELDS, values + [""] * (len(FIELDS) - len(values)))))
    return rows


def dissect(args):
    rows = tshark_fields(args, [])
    framed = [r for r in rows if r["qlhid.total_len"] or r["_ws.expert.message"]]
    with_data = [r for r in rows if r["usb.data_len"] not in ("", "0")
                 and r["usb.endpoint_address"] not in ("0x00", "0x80")]
    check(len(with_data) > 1000 and len(framed) == len(with_data),
          "every transfer with data is decoded: %d of %d" % (len(framed), len(with_data)))
    check(not any(r["_ws.malformed"] or r["_ws.lua.text"] for r in rows),
          "no frame is malformed for Wireshark itself and no Lua error shows")
    check(not any("dissector problem" in r["_ws.expert.message"] for r in rows),
          "no dissector problem")

    # Command codes, in the order the demo sends them.
    codes = [int(r["qlhid.cmd.code"]) for r in rows if r["qlhid.cmd.code"]]
    check(codes == DEMO_COMMANDS, "command codes %s" % codes)
    texts = [r["qlhid.cmd.text"] for r in rows if r["qlhid.cmd.text"]]
    check(texts == ["volume=3;brightness=70;demo=1", "face_threshold:80,liveness:1",
                     "name=demo-face", "name=demo-palm"],
          "command texts %s" % texts)

    # Checksum verdicts: every frame good but the one spoilt on purpose, and
    # its expert info carries the library's reason with both sums.
    verdicts = [r["qlhid.checksum.status"] for r in rows if r["qlhid.checksum.status"]]
    bad = [r for r in rows if r["qlhid.checksum.status"] == "0"]
    check(len(bad) == 1 and verdicts.count("1") == len(verdicts) - 1,
          "one bad checksum among %d verdicts" % len(verdicts))
    if bad:
        computed = int(bad[0]["qlhid.checksum.computed"], 0)
        announced = int(bad[0]["qlhid.checksum"], 0)
        check(announced == computed + 1 and
              "checksum error:%d %d" % (computed, announced) in bad[0]["_ws.expert.message"],
              "the flagged frame names both sums: %s" % bad[0]["_ws.expert.message"])

    # Answers: reassembled from their frames (64-byte packets), the same texts
    # the tool printed, in order.
    printed = [a[2] for a in answers(open(os.path.join(args.out, "demo.json")).read())
               if a[2] is not None]
    decoded = [r for r in rows if r["qlhid.answer.text"]]
    shown = [r["qlhid.answer.text"] for r in decoded if r["qlhid.msg.kind"] == "text"]
    # The tool prints every text answer but the configuration write's.
    check([t for t in shown if t != "set config success"] == printed and len(printed) == 11,
          "the dissected answers are the printed ones: %s / %s" % (shown, printed))
    info = [r for r in decoded if r["qlhid.answer.text"].startswith("firmware:")]
    check(len(info) == 1 and int(info[0]["qlhid.msg.frames"]) == 2,
          "the information text is reassembled from 2 frames")
    check(any(r["qlhid.upgrade.complete"] in ("1", "True") for r in rows),
          "the upgrade's last status text says complete")

    # Announcements and the transfers they announce.
    tags = [(r["qlhid.announce.tag"], int(r["qlhid.announce.size"]), r["qlhid.announce.name"])
            for r in rows if r["qlhid.announce.tag"]]
    check(tags == [("file", 262144, "transfer.bin"), ("upgd", 1048576, "")],
          "file and upgrade announcements %s" % tags)
    image = [r for r in rows if r["qlhid.msg.kind"] == "upgrade image"]
    check(len(image) == 1 and int(image[0]["qlhid.msg.frames"]) == 1062,
          "the upgrade image is one message of 1062 frames")

    # Decode As, with the heuristic off: the same commands.
    decoded_as = tshark_fields(args, ["-o", "qlhid.heuristic:FALSE",
                                      "-d", "usb.device==0x00010002,qlhid"])
    codes = [int(r["qlhid.cmd.code"]) for r in decoded_as if r["qlhid.cmd.code"]]
    check(codes == DEMO_COMMANDS, "Decode As gives the same command codes: %s" % codes)
    undecoded = tshark_fields(args, ["-o", "qlhid.heuristic:FALSE"])
    check(not any(r["qlhid.total_len"] for r in undecoded), "without either, nothing is decoded")
    finish()


def replay(args):
    pcap = os.path.join(args.out, "demo.pcap")
    done = run([args.sim, "--replay", pcap, "--", args.ctl, "--json"] + DEMO)
    sys.stderr.write(done.stderr)
    check(done.returncode == 0, "the replayed demo exits 0, not %d" % done.returncode)
    check("replay:" not in done.stderr, "every write of the demo matches the capture")
    captured = answers(open(os.path.join(args.out, "demo.json")).read())
    replayed = answers(done.stdout)
    check(len(captured) == 17 and replayed == captured,
          "the same answers:\n%s\n%s" % (captured, replayed))

    # The same capture as Wireshark writes it (pcapng), without its timing.
    pcapng = os.path.join(args.out, "demo.pcapng")
    editcap = os.path.join(os.path.dirname(args.tshark), "editcap")
    converted = run([editcap, "-F", "pcapng", pcap, pcapng])
    check(converted.returncode == 0, "editcap writes the pcapng: " + converted.stderr)
    done = run([args.sim, "--replay", pcapng, "--replay-fast", "--", args.ctl, "--json"] + DEMO)
    check(answers(done.stdout) == captured and "replay:" not in done.stderr,
          "the pcapng replays fast with the same answers: %s" % done.stderr)

    # The converter: the capture as a script gives the same answers too.
    script = os.path.join(args.out, "demo-replayed.script")
    made = run([args.sim, "--replay", pcap, "--write-script", script])
    check(made.returncode == 0, "the converter exits 0: " + made.stderr)
    done = run([args.sim, "--script", script, "--", args.ctl, "--json"] + DEMO)
    check(answers(done.stdout) == captured, "the written script gives the same answers")

    # A capture whose reads are too short to carry a frame gives no script, and
    # says why, rather than one that --script refuses.
    short_reads = os.path.join(args.out, "demo-short-reads.pcap")
    with open(pcap, "rb") as source, open(short_reads, "wb") as out:
        data = bytearray(source.read())
        at = 24
        while at + 16 <= len(data):
            captured = struct.unpack_from("<I", data, at + 8)[0]
            record = at + 16
            if data[record + 8] == ord("S") and data[record + 10] & 0x80:
                struct.pack_into("<I", data, record + 32, 32)  # the read's length
            at = record + captured
        out.write(data)
    refused_script = os.path.join(args.out, "short-reads.script")
    made = run([args.sim, "--replay", short_reads, "--write-script", refused_script])
    check(made.returncode != 0 and "cannot carry a frame" in made.stderr and
          not os.path.exists(refused_script),
          "no script from 32-byte reads, and why: %d %s" % (made.returncode, made.stderr))

    # What is not a regular capture file is refused at once, with the reason.
    fifo = os.path.join(args.out, "capture.fifo")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    huge = os.path.join(args.out, "huge.pcap")
    with open(huge, "wb") as out:
        out.truncate(65 << 20)  # sparse: no room taken on the disk
    for path, reason in [("/dev/zero", "not a regular file"), (fifo, "not a regular file"),
                         (args.out, "not a regular file"), (huge, "larger than 64 MiB")]:
        done = run([args.sim, "--replay", path, "--", args.ctl, "poll"], timeout=20)
        check(done.returncode != 0 and reason in done.stderr and "bad_alloc" not in done.stderr,
              "--replay %s is refused (%s): %d %s" % (path, reason, done.returncode, done.stderr))
    os.remove(huge)

    # A different request is reported with both byte strings, and the module
    # then answers on its own.
    done = run([args.sim, "--replay", pcap, "--", args.ctl, "--json", "config", "get", "3"])
    report = [line for line in done.stderr.splitlines() if "replay: write 0 differs" in line]
    check(len(report) == 1 and "sent 60 bytes ff55ffaa" in report[0] and
          "captured 52 bytes ff55ffaa" in report[0],
          "the differing write is reported: %s" % done.stderr)
    answer = json.loads(done.stdout.splitlines()[-1]) if done.stdout else {}
    check(done.returncode == 0 and answer.get("answer") == "palm_threshold:75,palm_hand:any",
          "then the module answers on its own: %s" % done.stdout)
    finish()


def fault(args):
    os.makedirs(args.out, exist_ok=True)
    pcap = os.path.join(args.out, args.name + ".pcap")
    captured = run([args.sim, "--script", args.script, "--pcap", pcap, "--", args.ctl] +
                   args.command)
    replayed = run([args.sim, "--replay", pcap, "--", args.ctl] + args.command)
    check(captured.returncode not in (0, 125), "the scripted fault fails the command (%d): %s"
          % (captured.returncode, captured.stderr))
    check(replayed.returncode == captured.returncode,
          "the same exit code: %d, %d" % (captured.returncode, replayed.returncode))
    check(replayed.stderr == captured.stderr,
          "the same status and detail:\n%s\n%s" % (captured.stderr, replayed.stderr))
    finish()


def exchange(args):
    os.makedirs(args.out, exist_ok=True)
    pcap = os.path.join(args.out, "exchange.pcap")
    wine = [args.wine, "--dll-path", args.dll_path] if args.wine else []
    captured = run(wine + [args.sim, "--pcap", pcap, "--"] + args.command)
    check(captured.returncode == 0, "the program under --pcap exits 0: %s" % captured.stderr)
    rows = tshark_fields(args, [], pcap)
    codes = [r["qlhid.cmd.code"] for r in rows if r["qlhid.cmd.code"]]
    texts = [r["qlhid.answer.text"] for r in rows if r["qlhid.answer.text"]]
    check(codes and texts and not any(r["_ws.expert.message"] for r in rows),
          "the capture decodes without a flag: commands %s, answers %s" % (codes, texts))
    replayed = run(wine + [args.sim, "--replay", pcap, "--"] + args.command)
    check(replayed.returncode == 0 and "replay:" not in replayed.stderr,
          "the replay matches every write and the program passes: %s" % replayed.stderr)
    finish()


# What the dissector says of each spoilt frame of spoilt.script, in order.
SPOILT_REASONS = [
    "QLHID_ERROR_INVALID_HEADER: wrong magic",
    "QLHID_ERROR_INVALID_HEADER sub_protocol 2",
    "checksum error:695 696",
    "malformed frame: payload_len",
    "malformed frame: frame_index",
    "malformed frame: total_len",
    "malformed frame: total_len",
    "malformed frame: data_len beyond total_len",
    "malformed frame: payload_len 0",
    "malformed frame: frame_count does not match total_len",
    "QLHID_ERROR_FRAME_ORDER: frame 1 of 2 before any first frame",
    "a first frame again: the partial message from frame",
    "malformed frame: continuation does not match its message",
    "a first frame again: the partial message from frame",
    "malformed frame: frame not full",
    "frame 2 where frame 1 was due",
    "a first frame again: the partial message from frame",
    "malformed frame: frame_index placed twice",
    "frame 3 where frame 1 was due",
    "a first frame again: the partial message from frame",
]


def spoilt(args):
    os.makedirs(args.out, exist_ok=True)
    pcap = os.path.join(args.out, "spoilt.pcap")
    polls = ["sh", "-c", "for i in $(seq 16); do \"$0\" poll 2>&1; done", args.ctl]
    captured = run([args.sim, "--script", args.script, "--pcap", pcap, "--"] + polls)
    check(captured.returncode == 0 and captured.stdout.count("after ") == 13,
          "the polls get past the spoilt frames: %s" % captured.stdout)
    command = [args.tshark, "-n", "-X", "lua_script:" + args.lua, "-r", pcap, "-Y",
               "qlhid && _ws.expert", "-T", "fields", "-e", "_ws.expert.message"]
    done = run(command)
    lines = [line for line in done.stderr.splitlines() if "Running as user" not in line]
    check(done.returncode == 0 and not lines, "tshark runs the dissector cleanly: %s" % lines)
    said = done.stdout.splitlines()
    check(len(said) == len(SPOILT_REASONS) and
          all(line.startswith(reason) for line, reason in zip(said, SPOILT_REASONS)),
          "each spoilt frame is flagged with its reason: %s" % said)
    replayed = run([args.sim, "--replay", pcap, "--"] + polls)
    check(replayed.stdout == captured.stdout and replayed.stderr == captured.stderr,
          "the replay gives the same polls:\n%s\n%s" % (captured.stdout, replayed.stdout))
    finish()


# Every request that sends a command block, as qlhidctl words it, and what the
# dissector must say it asks for. The codes come from the library's own wire.
COMMAND_REQUESTS = (
    [(["config", "get", str(t)], "read configuration type %d" % t) for t in (2, 3, 4, 6)] +
    [(["config", "set", str(t), "x=1"], "write configuration type %d" % t) for t in (2, 3, 4, 6)] +
    [(["config", "get", "1"], "read configuration (other types)"),
     (["config", "set", "7", "x=1"], "write configuration (other types)"),
     (["register", "face", "name=f"], "register a face"),
     (["register", "palm", "name=p"], "register a palm"),
     (["merge-palm"], "merge palm data"),
     (["snapshot", "--type", "0"], "snapshot type 0"),
     (["snapshot", "--type", "1"], "snapshot type 1"),
     (["poll"], "poll the match result")] +
    [(["data", str(op)], "module data operation %d" % op) for op in range(1, 21)])


def lua_command_codes(lua):
    """The command codes the dissector's table names (its `commands` table and the
    module-data list that follows it)."""
    with open(lua) as source:
        text = source.read()
    start = text.index("local commands = {")
    end = text.index("local command_names")
    block = text[start:end]
    codes = {int(code) for code in re.findall(r"\[(\d+)\]\s*=", block)}
    listed = re.search(r"ipairs\(\{([^}]*)\}\)", block)
    if listed:
        codes |= {int(code) for code in re.findall(r"\d+", listed.group(1))}
    return codes


def commands(args):
    os.makedirs(args.out, exist_ok=True)
    pcap = os.path.join(args.out, "commands.pcap")
    script = "; ".join(" ".join(['"$0"'] + words) + " >/dev/null 2>&1"
                       for words, _ in COMMAND_REQUESTS)
    done = run([args.sim, "--pcap", pcap, "--", "sh", "-c", script, args.ctl])
    check(done.returncode == 0, "the requests under --pcap run (exit %d)" % done.returncode)
    command = [args.tshark, "-n", "-X", "lua_script:" + args.lua, "-r", pcap, "-Y",
               "qlhid.cmd.code", "-T", "fields", "-e", "qlhid.cmd.code", "-e", "qlhid.cmd.asks"]
    shown = run(command)
    lines = [line for line in shown.stderr.splitlines() if "Running as user" not in line]
    check(shown.returncode == 0 and not lines, "tshark runs the dissector cleanly: %s" % lines)
    decoded = [line.split("\t") for line in shown.stdout.splitlines()]
    check(len(decoded) == len(COMMAND_REQUESTS),
          "one command block a request: %d for %d" % (len(decoded), len(COMMAND_REQUESTS)))
    for (words, asks), row in zip(COMMAND_REQUESTS, decoded):
        check(len(row) == 2 and row[1] == asks,
              "%s: the dissector says %r, not %r" % (" ".join(words), row[1:], asks))
    sent = {int(row[0]) for row in decoded if row and row[0].isdigit()}
    named = lua_command_codes(args.lua)
    check(named == sent, "the dissector names exactly the codes the library sends: "
          "never sent %s, unnamed %s" % (sorted(named - sent), sorted(sent - named)))
    finish()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("mode", choices=["capture", "dissect", "replay", "fault", "spoilt",
                                         "exchange", "commands"])
    parser.add_argument("--sim", required=True)
    parser.add_argument("--ctl", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--script")
    parser.add_argument("--tshark")
    parser.add_argument("--lua")
    parser.add_argument("--name")
    parser.add_argument("--wine")
    parser.add_argument("--dll-path")
    argv = sys.argv[1:]
    command = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:len(argv) - len(command) - (1 if command else 0)])
    args.command = command
    modes = {"capture": capture, "dissect": dissect, "replay": replay, "fault": fault,
             "spoilt": spoilt, "exchange": exchange, "commands": commands}
    modes[args.mode](args)


if __name__ == "__main__":
    main()
