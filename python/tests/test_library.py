# SPDX-License-Identifier: MIT
"""Where the package finds libQLHIDLib: QLHID_LIBRARY, beside itself, the loader path."""
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Optional

import pytest

from conftest import PACKAGE_ROOT, child_environment

BUILT = Path(os.environ["QLHID_LIBRARY"]).resolve()
SONAME = "libQLHIDLib.so.0"

pytestmark = pytest.mark.skipif(os.name == "nt", reason="the file names are those of Linux")


def import_from(folder: Path, library: Optional[str], loader_path: Optional[str]) -> str:
    """Imports the package copied into `folder` in a fresh Python; its loaded library or
    the import's failure."""
    environment = child_environment(QLHID_LIBRARY=library, LD_LIBRARY_PATH=loader_path)
    environment["PYTHONPATH"] = str(folder)
    done = subprocess.run(
        [sys.executable, "-c", "import qlhid; print(qlhid.library_path)"],
        env=environment,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=60,
    )
    return done.stdout.decode().strip() if done.returncode == 0 else done.stderr.decode()


@pytest.mark.parametrize(
    "case, beside, library, loader_path, found",
    [
        ("QLHID_LIBRARY first", True, "built", "built", "built"),
        ("beside the package", True, None, "built", "beside"),
        ("the loader path", False, None, "built", SONAME),
        ("QLHID_LIBRARY only", False, "missing", "built", "LibraryError"),
        ("nowhere", False, None, None, "LibraryError"),
    ],
)
def test_the_library_is_found_in_order(
    tmp_path: Path,
    case: str,
    beside: bool,
    library: Optional[str],
    loader_path: Optional[str],
    found: str,
) -> None:
    package = tmp_path / "qlhid"
    shutil.copytree(PACKAGE_ROOT / "qlhid", package)
    if beside:
        shutil.copy(BUILT, package / SONAME)
    paths = {"built": str(BUILT), "missing": str(tmp_path / "missing.so"), None: None}
    folders = {"built": str(BUILT.parent), None: None}
    result = import_from(tmp_path, paths[library], folders[loader_path])
    expected = {"built": str(BUILT), "beside": str(package / SONAME)}.get(found, found)
    if found == "LibraryError":
        assert "LibraryError" in result and "QLHID_LIBRARY" in result, result
    else:
        assert result == expected
