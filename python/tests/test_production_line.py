# SPDX-License-Identifier: MIT
"""Modules that leave the bus and come back while the program runs: qlhid.rescan()
beside open modules, qlhid.wait_for() and hot-plug events, under qlhid-sim with
modules pulled through its control FIFO or rebooting after an upgrade."""
import os
from typing import Any, List, Optional, Tuple


def _control(line: str) -> None:
    with open(os.environ["QLHID_SIM_CONTROL"], "w") as fifo:
        fifo.write(line + "\n")


def pulled_and_plugged() -> Tuple[List[str], List[str], Optional[str], str, List[str]]:
    import qlhid

    with qlhid.hotplug_events() as events, qlhid.open(serial="00000001") as kept:
        _control("unplug 1")
        assert qlhid.wait_for("00000002", timeout=10, attached=False) is None
        gone = [info.serial_number for info in qlhid.rescan()]
        left = events.next(timeout=10)
        _control("plug 1")
        back = qlhid.wait_for("00000002", timeout=10)
        arrived = events.next(timeout=10)
        with qlhid.open(serial="00000002") as again:
            answer = again.get_config(qlhid.CONFIG_INFORMATION)
        assert events.next(timeout=0) is None
        seen = [
            f"{'arrived' if e.arrived else 'left'} {e.serial_number}"
            for e in (left, arrived)
            if e is not None
        ]
        return (
            gone,
            [info.serial_number for info in qlhid.rescan()],
            back.serial_number if back else None,
            answer + " / " + kept.get_config(qlhid.CONFIG_INFORMATION),
            seen,
        )


def test_a_module_pulled_and_plugged_in_again_is_found_by_wait_rescan_and_events(sim: Any) -> None:
    (gone, again, back, answers, seen), _ = sim.run(pulled_and_plugged, modules=2)
    assert gone == ["00000001"]
    assert sorted(again) == ["00000001", "00000002"]
    assert back == "00000002"
    assert answers == (
        "firmware:2.1.0,hardware:1.0,serial:00000002 / firmware:2.1.0,hardware:1.0,serial:00000001"
    )
    assert seen == ["left 00000002", "arrived 00000002"]


def upgraded_and_back(image: str) -> Tuple[str, str]:
    import qlhid

    with qlhid.open(0) as module:
        serial = module.info.serial_number
        module.upgrade(image)
    qlhid.wait_for(serial, timeout=10, attached=False)
    qlhid.wait_for(serial, timeout=10)
    with qlhid.open(serial=serial) as module:
        return serial, module.get_config(qlhid.CONFIG_INFORMATION)


def never_there() -> str:
    import qlhid

    try:
        qlhid.wait_for("99999999", timeout=0.3)
    except qlhid.TimeoutError as error:
        return type(error).__name__
    return "no time-out"


def fnv1a(data: bytes) -> str:
    digest = 14695981039346656037
    for byte in data:
        digest = ((digest ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f"{digest:016x}"


def test_an_upgraded_module_is_waited_for_and_runs_the_image_sent(sim: Any) -> None:
    image = bytes((i * 7) & 0xFF for i in range(30000))
    (sim.folder / "image.bin").write_bytes(image)
    (serial, info), _ = sim.run(
        upgraded_and_back,
        str(sim.folder / "image.bin"),
        options=("--upgrade-reboots", "--reboot-ms", "150"),
    )
    assert info == f"firmware:2.1.0,hardware:1.0,serial:{serial},image:{fnv1a(image)}"
    kind, _ = sim.run(never_there)
    assert kind == "TimeoutError"
