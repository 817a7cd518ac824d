# SPDX-License-Identifier: MIT
"""The package checks numbers and texts itself, before anything reaches ctypes
(which would truncate a number silently or take a list as bytes)."""
from typing import Any, List

import pytest

import qlhid
from qlhid import _arguments

BEYOND_32_BITS = [2**31, -(2**31) - 1, 2**32, 2**32 - 7, 2**63, -(2**63)]
NOT_AN_INT = [True, 1.0, "0", None, [0]]


@pytest.mark.parametrize("value", BEYOND_32_BITS + NOT_AN_INT, ids=repr)
def test_a_status_beyond_32_bits_or_not_an_int_is_refused(value: Any) -> None:
    for function in (qlhid.status_name, qlhid.status_text):
        with pytest.raises(qlhid.ArgumentError):
            function(value)


def test_the_32_bit_edges_are_statuses_of_no_name() -> None:
    unknown = qlhid.status_name(12345)
    assert qlhid.status_name(2**31 - 1) == qlhid.status_name(-(2**31)) == unknown
    assert qlhid.status_name(qlhid.Status.ERROR_TIMEOUT) == "QLHID_ERROR_TIMEOUT"


class CountingText(str):
    """A str that records when it is encoded."""

    encoded: List[int] = []

    def encode(self, *arguments: Any) -> bytes:  # type: ignore[override]
        CountingText.encoded.append(len(self))
        return super().encode(*arguments)


def test_an_oversized_text_is_refused_before_it_is_encoded(monkeypatch: Any) -> None:
    monkeypatch.setattr(_arguments, "MAX_TEXT_SIZE", 8)
    CountingText.encoded = []
    with pytest.raises(qlhid.ArgumentError) as refused:
        _arguments.text(CountingText("x" * 9), "text")
    assert CountingText.encoded == [] and "longer than the 8 bytes" in refused.value.detail
    # Characters that take more than a byte are measured once encoded.
    with pytest.raises(qlhid.ArgumentError):
        _arguments.text("\u00e9" * 5, "text")
    assert _arguments.text(CountingText("x" * 8), "text") == b"x" * 8
    assert _arguments.text(bytearray(b"ab"), "text") == b"ab"
    assert _arguments.text(None, "text", optional=True) is None


@pytest.mark.parametrize(
    "serial, timeout",
    [(None, 1.0), (7, 1.0), ("\u8868", 1.0), ("a\0b", 1.0), ("x", "5"), ("x", float("nan")),
     ("x", True), ("x", -1.0)],
    ids=repr,
)
def test_waiting_for_a_module_checks_its_arguments_first(serial: Any, timeout: Any) -> None:
    with pytest.raises(qlhid.ArgumentError):
        qlhid.wait_for(serial, timeout)


@pytest.mark.parametrize("level", [5, -1, 2**31, True, 1.0, "3"], ids=repr)
def test_a_usb_log_level_outside_0_to_4_is_refused(level: Any) -> None:
    with pytest.raises(qlhid.ArgumentError):
        qlhid.set_usb_log_level(level)


def test_the_usb_log_levels_0_to_4_are_taken() -> None:
    for level in (4, 0):  # 0 last: the package's own
        qlhid.set_usb_log_level(level)
