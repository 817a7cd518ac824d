# SPDX-License-Identifier: MIT
"""Each kind of failure raises its exception, with status, name, text and detail."""
import builtins
import pickle
from typing import Any, Callable, Dict, List, Tuple

import pytest


def failing_calls() -> Dict[str, Any]:
    import qlhid

    def by_packet_size(size: int) -> int:
        return next(info.index for info in qlhid.modules() if info.in_packet_size == size)

    raised: Dict[str, Any] = {}

    def attempt(label: str, call: Callable[[], object]) -> None:
        try:
            call()
            raised[label] = None
        except qlhid.Error as error:
            raised[label] = error

    with qlhid.open(by_packet_size(64)) as scripted:
        attempt("the module reports failure", scripted.merge_palm)
        attempt("an answer that begins mid-message", scripted.poll_match_result)
        raised["the reactions used up"] = scripted.poll_match_result()
    with qlhid.open(by_packet_size(512)) as failing:
        attempt("every write fails", lambda: failing.get_config(5))
    with qlhid.open(by_packet_size(256)) as vanishing:
        attempt("the module goes away", vanishing.poll_match_result)
    plain_index = by_packet_size(1024)
    with qlhid.open(plain_index) as plain:
        attempt("the module opened twice", lambda: qlhid.open(plain_index))
        attempt("an operation out of range", lambda: plain.manage_module_data(21, "x"))
        attempt("a snapshot type out of range", lambda: plain.snapshot(2))
        attempt("a number beyond 32 bits", lambda: plain.get_config(2**32 + 5))
        attempt("a text with a zero character", lambda: plain.register_face("a\0b"))
        attempt("a list of numbers for a text", lambda: plain.register_face([65, 66]))  # type: ignore
        attempt("a number for a text", lambda: plain.register_face(10**8))  # type: ignore
        attempt("no text", lambda: plain.set_config(2, None))  # type: ignore
        attempt("no path", lambda: plain.send_file(None))  # type: ignore
        attempt("a number for a path", lambda: plain.send_file(3))  # type: ignore
        attempt("a mode beyond 32 bits", lambda: plain.reboot(2**32))
        attempt("a negative unsigned number", lambda: plain.snapshot(-1))
        attempt("a missing file", lambda: plain.send_file("missing.bin"))
        raised["after the refusals"] = plain.poll_match_result()
    attempt("a closed module", plain.merge_palm)
    attempt("an index out of range", lambda: qlhid.open(7))
    attempt("an unknown serial number", lambda: qlhid.open(serial="no such serial"))
    # Exceptions cross processes whole.
    return {label: pickle.dumps(error) for label, error in raised.items()}


KINDS: List[Tuple[str, str, int, Any]] = [
    # label, class, status, a builtin class it also is
    ("the module reports failure", "DeviceError", -8, None),
    ("an answer that begins mid-message", "ProtocolError", -13, None),
    ("every write fails", "SendError", -6, None),
    ("the module goes away", "TimeoutError", -7, builtins.TimeoutError),
    ("the module opened twice", "OpenError", -1, None),
    ("an operation out of range", "ArgumentError", -3, ValueError),
    ("a snapshot type out of range", "ArgumentError", -3, ValueError),
    ("a number beyond 32 bits", "ArgumentError", -3, ValueError),
    ("a text with a zero character", "ArgumentError", -3, ValueError),
    ("a list of numbers for a text", "ArgumentError", -3, ValueError),
    ("a number for a text", "ArgumentError", -3, ValueError),
    ("no text", "ArgumentError", -3, ValueError),
    ("no path", "ArgumentError", -3, ValueError),
    ("a number for a path", "ArgumentError", -3, ValueError),
    ("a mode beyond 32 bits", "ArgumentError", -3, ValueError),
    ("a negative unsigned number", "ArgumentError", -3, ValueError),
    ("a missing file", "FileError", -9, None),
    ("a closed module", "ArgumentError", -3, ValueError),
    ("an index out of range", "ArgumentError", -3, ValueError),
    ("an unknown serial number", "ArgumentError", -3, ValueError),
]


@pytest.fixture(scope="module")
def raised(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Any]:
    from conftest import Sim

    result, _ = Sim(tmp_path_factory.mktemp("failures")).run(
        failing_calls, modules=4, script="failures.script"
    )
    return {label: pickle.loads(data) for label, data in result.items()}


@pytest.mark.parametrize("label, kind, status, builtin", KINDS, ids=[k[0] for k in KINDS])
def test_each_failure_raises_its_kind(
    raised: Dict[str, Any], label: str, kind: str, status: int, builtin: Any
) -> None:
    import qlhid

    error = raised[label]
    assert type(error) is getattr(qlhid, kind)
    assert isinstance(error, qlhid.Error)
    if builtin is not None:
        assert isinstance(error, builtin)
    assert error.status == status and isinstance(error.status, qlhid.Status)
    assert error.name == qlhid.status_name(status) == "QLHID_" + qlhid.Status(status).name
    assert error.text == qlhid.status_text(status) != ""
    assert str(error).startswith(f"{error.name}: {error.text}")


def test_each_failure_says_why(raised: Dict[str, Any]) -> None:
    details = {label: raised[label].detail for label, *_ in KINDS}
    # The library's own details.
    assert "missing.bin" in details["a missing file"]
    for label in ("every write fails", "the module opened twice", "the module goes away"):
        assert details[label], label
    # The package's.
    assert details["a closed module"] == "the module is closed"
    assert "zero character" in details["a text with a zero character"]
    assert "out of range" in details["a number beyond 32 bits"]
    assert "7" in details["an index out of range"]
    assert "no such serial" in details["an unknown serial number"]
    for label in ("a list of numbers for a text", "a number for a text", "no text"):
        assert "must be a str or bytes" in details[label], label
    for label in ("no path", "a number for a path"):
        assert "must be a str, bytes or path-like" in details[label], label
    assert "4294967295)" in details["a mode beyond 32 bits"]


def test_requests_after_a_failure_get_their_own_answers(raised: Dict[str, Any]) -> None:
    assert raised["the reactions used up"] == "no match"
    assert raised["after the refusals"] == "no match"
