# SPDX-License-Identifier: MIT
"""The USB library chosen from Python is the one in use: qlhid.set_usb_backend() and
qlhid.usb_backend() through the real libusb-0.1 and libusb-1.0 under qlhid-sim, with what
the module saw of each session (libusb-1.0 alone gives the interface back to the kernel
driver at close), and the choices the library refuses."""
from typing import Any, Dict, List, Optional

import pytest

import qlhid
from conftest import Sim

WHILE_OPEN = "sessions are open; close them before choosing the USB backend"


def chosen_in_turn(order: List[Optional[str]]) -> Dict[str, Any]:
    outcome: Dict[str, Any] = {"before": qlhid.usb_backend(), "steps": []}
    for choice in order:
        qlhid.set_usb_backend(choice)
        step: Dict[str, Any] = {"chosen": choice}
        with qlhid.open(0) as module:
            step["in use"] = qlhid.usb_backend()
            step["answer"] = module.get_config(qlhid.CONFIG_INFORMATION)
            other = "libusb-0.1" if step["in use"] == "libusb-1.0" else "libusb-1.0"
            try:
                qlhid.set_usb_backend(other)
                step["while open"] = "accepted"
            except qlhid.ArgumentError as error:
                step["while open"] = (error.status, error.detail)
            step["in use while open"] = qlhid.usb_backend()
        outcome["steps"].append(step)
    refused = {}
    for name in ["libusb-2.0", "LIBUSB-1.0", "libusb", "", 2, b"libusb-1.0"]:
        try:
            qlhid.set_usb_backend(name)  # type: ignore[arg-type]
            refused[repr(name)] = "accepted"
        except qlhid.ArgumentError as error:
            refused[repr(name)] = (error.status, error.detail)
    outcome["refused"] = refused
    with qlhid.open(0):
        outcome["in use after the refusals"] = qlhid.usb_backend()
    return outcome


# What the module sees of one session: the driver detached when it holds the interface,
# then the set-up and the release; libusb-1.0 gives back what it detached. The last
# session of each run is the one after the refusals.
ON_01_DETACHING = ["detach 0", "setconfiguration 1", "claim 0", "release 0"]
ON_10_DETACHING = ON_01_DETACHING + ["attach 0"]
DETACHED_BEFORE = ["setconfiguration 1", "claim 0", "release 0"]


@pytest.mark.parametrize(
    "environment, order, in_use, events",
    [
        (
            "libusb-1.0",
            ["libusb-1.0", "libusb-0.1", "auto"],
            ["libusb-1.0", "libusb-0.1", "libusb-1.0"],
            ON_10_DETACHING + ON_01_DETACHING + DETACHED_BEFORE * 2,
        ),
        (
            "libusb-0.1",
            ["libusb-0.1", "libusb-1.0", None, "libusb-1.0"],
            ["libusb-0.1", "libusb-1.0", "libusb-0.1", "libusb-1.0"],
            ON_01_DETACHING + DETACHED_BEFORE * 4,
        ),
    ],
    ids=["QLHID_USB=libusb-1.0", "QLHID_USB=libusb-0.1"],
)
def test_the_chosen_library_is_the_one_in_use_and_auto_follows_qlhid_usb(
    sim: Sim, environment: str, order: List[Optional[str]], in_use: List[str], events: List[str]
) -> None:
    outcome, state = sim.run(
        chosen_in_turn, order, environment={"QLHID_USB": environment}
    )
    assert outcome["before"] is None
    steps = outcome["steps"]
    assert [step["in use"] for step in steps] == in_use
    for step in steps:
        assert step["answer"].startswith("firmware:"), step
        assert step["while open"] == (qlhid.Status.ERROR_INVALID_PARAM, WHILE_OPEN), step
        assert step["in use while open"] == step["in use"], step
    assert state.events(0) == events
    # Each refusal leaves the last choice in place.
    assert outcome["in use after the refusals"] == in_use[-1]
    for name, refusal in outcome["refused"].items():
        assert refusal != "accepted", name
        status, detail = refusal
        assert status == qlhid.Status.ERROR_INVALID_PARAM, name
        assert detail == f"{name} names no USB backend (libusb-1.0, libusb-0.1 or auto)"
