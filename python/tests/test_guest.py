# SPDX-License-Identifier: MIT
"""A guest in the program: the library's lines in logging and nothing on the program's
standard output or error, a session's own timeout, and cancellation of a running call,
through the real libusb-0.1 under qlhid-sim."""
import os
import tempfile
import threading
import time
from typing import Any, Dict, List, Optional, Tuple

from conftest import Sim


def quiet_session() -> Tuple[bytes, List[Tuple[str, int, str]], Optional[str]]:
    import logging

    records: List[Tuple[str, int, str]] = []

    class Keep(logging.Handler):
        def emit(self, record: logging.LogRecord) -> None:
            records.append((record.name, record.levelno, record.getMessage()))

    logging.getLogger("qlhid").addHandler(Keep())
    logging.getLogger("qlhid").setLevel(logging.DEBUG)
    capture = tempfile.TemporaryFile()
    saved = os.dup(1), os.dup(2)
    os.dup2(capture.fileno(), 1)
    os.dup2(capture.fileno(), 2)
    try:
        import qlhid

        for _ in range(2):  # the second open finds no kernel driver bound
            try:
                with qlhid.open(0) as module:
                    module.get_config(qlhid.CONFIG_INFORMATION)
            except qlhid.OpenError:
                pass  # the detach was refused
    finally:
        os.dup2(saved[0], 1)
        os.dup2(saved[1], 2)
    capture.seek(0)
    return capture.read(), records, qlhid.usb_backend()


def test_the_library_says_nothing_on_the_programs_streams_and_logs_its_lines(sim: Sim) -> None:
    (captured, records, _), _ = sim.run(quiet_session)
    assert captured == b""
    (captured, records, backend), _ = sim.run(quiet_session, options=["--detach-fails", "13"])
    assert captured == b""
    # libusb-1.0 reports the refusal as its LIBUSB_ERROR_OTHER (-5).
    result = -5 if backend == "libusb-1.0" else -13
    assert ("qlhid", 20, f"usb_detach_kernel_driver_np interface: 0, ret: {result}") in records


def silent_with_timeout() -> Dict[str, Any]:
    import qlhid

    with qlhid.open(0, timeout=0.3) as module:
        begun = time.monotonic()
        try:
            module.register_face("x")
            kind = "answered"
        except qlhid.TimeoutError as error:
            kind = type(error).__name__
        took = time.monotonic() - begun
        module.set_timeout(None)
        answer = module.get_config(qlhid.CONFIG_INFORMATION)
    return {"kind": kind, "took": took, "answer": answer}


def test_a_session_timeout_bounds_the_wait_for_a_silent_module(sim: Sim) -> None:
    outcome, _ = sim.run(silent_with_timeout, script="silent.script")
    assert outcome["kind"] == "TimeoutError"
    # 300 ms and one pause, against the 12 s the library's own limit takes.
    assert 0.3 <= outcome["took"] < 1.5, outcome
    assert outcome["answer"]


def cancelled_transfers(path: str) -> Dict[str, Any]:
    import qlhid

    outcome: Dict[str, Any] = {}
    with qlhid.open(0) as module:
        seen: List[int] = []

        def cancel_at_five(percent: int) -> None:
            seen.append(percent)
            if percent >= 5:
                module.cancel()

        try:
            module.send_file(path, progress=cancel_at_five)
            outcome["from progress"] = "sent"
        except qlhid.CancelledError as error:
            outcome["from progress"] = error.detail
        outcome["last percent"] = seen[-1]

        timer = threading.Timer(0.2, module.cancel)
        begun = time.monotonic()
        timer.start()
        try:
            module.send_file(path)
            outcome["from a thread"] = "sent"
        except qlhid.CancelledError as error:
            outcome["from a thread"] = error.detail
        outcome["took"] = time.monotonic() - begun
        timer.join()
        outcome["answer"] = module.get_config(qlhid.CONFIG_INFORMATION)
    return outcome


def test_cancel_ends_a_16_mib_transfer_from_its_progress_and_from_another_thread(
    sim: Sim,
) -> None:
    path = sim.folder / "big.bin"
    path.write_bytes(bytes(16 * 1024 * 1024))
    outcome, _ = sim.run(cancelled_transfers, str(path))
    assert outcome["from progress"].startswith("stopped before frame"), outcome
    assert outcome["last percent"] < 10, outcome
    assert outcome["from a thread"].startswith("stopped before frame"), outcome
    assert outcome["took"] < 2.0, outcome
    assert outcome["answer"]


def interrupted_calls(path: str) -> Dict[str, Any]:
    import qlhid

    outcome: Dict[str, Any] = {}
    with qlhid.open(0) as module:
        begun = time.monotonic()
        try:
            module.register_face("x")
            outcome["request"] = "answered"
        except KeyboardInterrupt:
            outcome["request"] = "KeyboardInterrupt"
        outcome["took"] = time.monotonic() - begun
        outcome["answer"] = module.get_config(qlhid.CONFIG_INFORMATION)
        if path:
            seen: List[int] = []
            try:
                module.send_file(path, progress=seen.append)
                outcome["transfer"] = "sent"
            except KeyboardInterrupt:
                outcome["transfer"] = "KeyboardInterrupt"
            outcome["last percent"] = seen[-1] if seen else None
            outcome["answer after the transfer"] = module.get_config(qlhid.CONFIG_INFORMATION)
    return outcome


def test_ctrl_c_cancels_a_long_request_and_a_transfer_and_the_module_answers_again(
    sim: Sim,
) -> None:
    # The request's own limit is 10 s: Ctrl-C ends it at the next packet instead.
    outcome, _ = sim.run(interrupted_calls, "", script="interrupted.script")
    assert outcome["request"] == "KeyboardInterrupt", outcome
    assert outcome["took"] < 2.0, outcome
    assert outcome["answer"].startswith("firmware:"), outcome
    # A 16 MiB transfer (16385 frames), interrupted at its 200th frame, stops at
    # its next percentage: the module received no whole file.
    path = sim.folder / "big.bin"
    path.write_bytes(bytes(16 * 1024 * 1024))
    outcome, state = sim.run(
        interrupted_calls, str(path), script="interrupted-transfer.script"
    )
    assert outcome["request"] == "answered", outcome
    assert outcome["transfer"] == "KeyboardInterrupt", outcome
    assert outcome["last percent"] is not None and outcome["last percent"] < 10, outcome
    assert outcome["answer after the transfer"].startswith("firmware:"), outcome
    assert state.received() == [], state
