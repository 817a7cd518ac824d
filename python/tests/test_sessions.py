# SPDX-License-Identifier: MIT
"""No session leaks: a module is closed on leaving `with`, and by the garbage
collector when a program forgets it, with a ResourceWarning. A session left open
keeps the module's interface claimed, so opening the module again proves it closed."""
import gc
import warnings
from typing import Any, List, Tuple


def closed_by_with() -> Tuple[bool, str, str]:
    import qlhid

    with qlhid.open(0) as module:
        module.poll_match_result()
    module.close()  # closing again does nothing
    try:
        module.poll_match_result()
        refused = "no exception"
    except qlhid.ArgumentError as error:
        refused = error.detail
    with qlhid.open(0) as again:
        return module.closed, refused, again.poll_match_result()


def test_leaving_with_closes_the_module(sim: Any) -> None:
    (closed, refused, answer), _ = sim.run(closed_by_with)
    assert (closed, refused, answer) == (True, "the module is closed", "no match")


def collected_unclosed() -> Tuple[List[str], List[str], str, str]:
    import qlhid

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        forgotten = qlhid.open(0)
        forgotten.poll_match_result()
        del forgotten
        reopened = qlhid.open(0)
        # A module in a reference cycle waits for the collector.
        reopened.cycle = reopened  # type: ignore[attr-defined]
        del reopened
        gc.collect()
        with qlhid.open(0) as last:
            answer = last.poll_match_result()
        second = qlhid.open(1)
        second_answer = second.poll_match_result()
        del second
        gc.collect()
    return (
        [w.category.__name__ for w in caught],
        [str(w.message) for w in caught],
        answer,
        second_answer,
    )


def test_the_collector_closes_a_forgotten_module_with_a_warning(sim: Any) -> None:
    (categories, messages, answer, second), _ = sim.run(collected_unclosed, modules=2)
    assert categories == ["ResourceWarning"] * 3
    assert [m.split(" '")[0] for m in messages] == [
        "unclosed <qlhid.Module 0",
        "unclosed <qlhid.Module 0",
        "unclosed <qlhid.Module 1",
    ]
    assert (answer, second) == ("no match", "no match")


def rescanned() -> Tuple[bool, int, str]:
    import qlhid

    with qlhid.open(1) as module:
        before = qlhid.modules()
        after = qlhid.rescan()
        return before == after == qlhid.modules(), len(after), module.poll_match_result()


def test_rescan_finds_the_modules_again_and_leaves_open_modules_working(sim: Any) -> None:
    (same, count, answer), _ = sim.run(rescanned, modules=2)
    assert (same, count, answer) == (True, 2, "no match")


def closed_from_its_own_progress() -> Tuple[List[str], bool, str, str]:
    import qlhid

    refusals: List[str] = []
    module = qlhid.open(0)

    def progress(percent: int) -> None:
        try:
            module.close()
            refusals.append("closed")
        except qlhid.ArgumentError as error:
            refusals.append(error.name)

    module.send_file("closing.bin", progress=progress)
    still_open = not module.closed
    answer = module.poll_match_result()
    module.close()
    # Only a session the library closed frees the module for the next open.
    with qlhid.open(0) as again:
        return refusals, still_open, answer, again.poll_match_result()


def test_closing_from_its_own_progress_raises_at_once_and_leaves_the_module_open(
    sim: Any,
) -> None:
    (sim.folder / "closing.bin").write_bytes(bytes(range(256)) * 8)
    (refusals, still_open, answer, again), state = sim.run(closed_from_its_own_progress)
    assert refusals and set(refusals) == {"QLHID_ERROR_INVALID_PARAM"}
    assert (still_open, answer, again) == (True, "no match", "no match")
    assert [r.data for r in state.received()] == [bytes(range(256)) * 8]
