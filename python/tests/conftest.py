# SPDX-License-Identifier: MIT
"""Runs the package against virtual modules: each scenario is a function of a test
module that runs in a Python of its own under qlhid-sim, through the real
libusb-0.1, with a state folder that the test reads afterwards.

The environment gives QLHID_SIM (the qlhid-sim program) and QLHID_LIBRARY (the
built library); the package is imported from its source folder.
"""
import os
import pickle
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Sequence

import pytest

TESTS = Path(__file__).resolve().parent
PACKAGE_ROOT = TESTS.parent
SCRIPTS = TESTS / "scripts"
sys.path.insert(0, str(PACKAGE_ROOT))  # the package under test, from its sources


@dataclass
class Received:
    """One completed transfer that a module recorded."""

    module: int
    kind: str  # "file" or "upgrade"
    name: bytes
    announced: int
    data: bytes


class State:
    """What the modules received, as qlhid-sim's state folder records it."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder

    def received(self) -> List[Received]:
        files = []
        for module in sorted(self.folder.glob("module*")):
            table = (module / "files.tsv").read_bytes()
            for line in table.splitlines():
                number, kind, name, announced, size, _digest = line.split(b"\t")
                data = (module / f"file{number.decode()}.bin").read_bytes()
                assert len(data) == int(size), line
                files.append(
                    Received(int(module.name[6:]), kind.decode(), name, int(announced), data)
                )
        return files

    def events(self, module: int) -> List[str]:
        """The set-up requests one module saw (detach, setconfiguration, claim, release,
        and attach when a program gave the interface back to the kernel driver)."""
        return (self.folder / f"module{module}" / "events.log").read_text().splitlines()

    def faults(self) -> List[str]:
        return [
            line
            for module in sorted(self.folder.glob("module*"))
            for line in (module / "faults.log").read_text().splitlines()
        ]


def child_environment(**changes: Optional[str]) -> Dict[str, str]:
    """The environment of a child Python: the package and the tests importable."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([str(PACKAGE_ROOT), str(TESTS)])
    environment["PYTHONDONTWRITEBYTECODE"] = "1"
    for name, value in changes.items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    return environment


class Sim:
    """Runs scenario functions under qlhid-sim, in the test's own folder."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.runs = 0

    def run(
        self,
        scenario: Callable[..., Any],
        *arguments: Any,
        modules: int = 1,
        script: Optional[str] = None,
        options: Sequence[str] = (),
        environment: Optional[Dict[str, Optional[str]]] = None,
    ) -> "tuple[Any, State]":
        """Calls `scenario(*arguments)` in a Python under qlhid-sim; returns what it
        returned and the modules' state. Files the scenario names lie in self.folder,
        its working folder; `environment` changes the child's environment (None: unset)."""
        self.runs += 1
        run = self.folder / f"run{self.runs}"
        run.mkdir()
        (run / "arguments").write_bytes(pickle.dumps(arguments))
        command = [os.environ["QLHID_SIM"], "--state-dir", str(run / "state")]
        command += ["--modules", str(modules), *options]
        if script is not None:
            command += ["--script", str(SCRIPTS / script)]
        command += ["--", sys.executable, str(TESTS / "_child.py"), scenario.__module__]
        command += [scenario.__name__, str(run / "arguments"), str(run / "result")]
        done = subprocess.run(
            command,
            cwd=self.folder,
            env=child_environment(**(environment or {})),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=120,
        )
        if done.returncode != 0:
            pytest.fail(
                f"{scenario.__name__} failed under qlhid-sim (exit {done.returncode}):\n"
                + done.stderr.decode(errors="replace"),
                pytrace=False,
            )
        return pickle.loads((run / "result").read_bytes()), State(run / "state")


@pytest.fixture
def sim(tmp_path: Path) -> Sim:
    return Sim(tmp_path)
