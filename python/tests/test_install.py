# SPDX-License-Identifier: MIT
"""The package as Python installs it: pip into a plain venv without a network, the
wheel and sdist of its own back end, import without the native library, help()."""
import inspect
import os
import pydoc
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path
from typing import List

import pytest

import qlhid
from conftest import PACKAGE_ROOT, child_environment

LICENSE = PACKAGE_ROOT.parent / "LICENSE"
BUILT = os.environ["QLHID_LIBRARY"]


def run(command: List[str], **environment: str) -> str:
    """Runs a command with PYTHONPATH and the library's location taken away, unless given."""
    env = child_environment(QLHID_LIBRARY=None, PYTHONPATH=None, PIP_NO_INDEX="1",
                            PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_ROOT_USER_ACTION="ignore",
                            PIP_NO_CACHE_DIR="1")
    env.pop("PYTHONPATH", None)
    env.update(environment)
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=300)
    assert done.returncode == 0, f"{command}:\n{done.stdout.decode(errors='replace')}"
    return done.stdout.decode()


@pytest.fixture(scope="module")
def clone(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """python/ and LICENSE as a clone has them, without the tests."""
    root = tmp_path_factory.mktemp("clone")
    shutil.copytree(PACKAGE_ROOT, root / "python",
                    ignore=shutil.ignore_patterns("tests", "__pycache__"))
    shutil.copy(LICENSE, root / "LICENSE")
    return root


@pytest.fixture(scope="module")
def venv(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A plain virtual environment (its pip from ensurepip, no setuptools used)."""
    folder = tmp_path_factory.mktemp("venv") / "env"
    run([sys.executable, "-m", "venv", str(folder)])
    return folder


def python_of(venv: Path) -> str:
    return str(venv / ("Scripts/python.exe" if os.name == "nt" else "bin/python"))


def test_pip_installs_into_a_plain_venv_offline(clone: Path, venv: Path) -> None:
    python = python_of(venv)
    run([python, "-m", "pip", "install", "--no-index", str(clone / "python")])
    # No setuptools or wheel was needed, nor fetched: there is no index to fetch from.
    listed = run([python, "-m", "pip", "list", "--format=freeze"])
    assert "qlhid==" + qlhid.__version__ in listed.split(), listed
    # Imported from the venv, without the native library; its metadata complete.
    probe = (
        "import qlhid, importlib.metadata as m, pathlib, sys\n"
        "d = m.distribution('qlhid')\n"
        "print(pathlib.Path(qlhid.__file__).parent.relative_to(sys.prefix).as_posix())\n"
        "print(qlhid.__version__)\n"
        "print(d.metadata['License'])\n"
        "print(sorted(d.metadata.get_all('Project-URL')))\n"
        "print(sorted(str(f) for f in d.files if f.name in ('LICENSE', 'py.typed')))\n"
    )
    lines = run([python, "-c", probe], QLHID_LIBRARY=str(PACKAGE_ROOT / "nowhere.so")).splitlines()
    assert lines[0].endswith("site-packages/qlhid"), lines
    assert lines[1] == qlhid.__version__
    assert lines[2] == "MIT"
    assert "Homepage" in lines[3] and "Documentation" in lines[3], lines[3]
    assert "LICENSE" in lines[4] and "qlhid/py.typed" in lines[4], lines[4]
    # With the library it reports the library's version.
    version = run([python, "-c", "import qlhid; print(qlhid.library_version)"], QLHID_LIBRARY=BUILT)
    assert version.strip() == qlhid.__version__


def test_the_wheel_and_sdist_are_complete_and_the_sdist_builds_alone(
    clone: Path, venv: Path, tmp_path: Path
) -> None:
    backend = (
        "import sys; sys.path.insert(0, 'build_backend'); import qlhid_build as b; "
        "print(b.build_wheel(sys.argv[1])); print(b.build_sdist(sys.argv[1]))"
    )
    out = tmp_path / "dist"
    out.mkdir()
    done = subprocess.run([sys.executable, "-c", backend, str(out)], cwd=clone / "python",
                          stdout=subprocess.PIPE, check=True, timeout=60)
    wheel_name, sdist_name = done.stdout.decode().split()
    version = qlhid.__version__
    assert wheel_name == f"qlhid-{version}-py3-none-any.whl"
    with zipfile.ZipFile(out / wheel_name) as wheel:
        names = set(wheel.namelist())
        sources = {p.relative_to(PACKAGE_ROOT).as_posix()
                   for p in (PACKAGE_ROOT / "qlhid").iterdir() if p.suffix in (".py", ".typed")}
        assert sources <= names, sources - names
        info = f"qlhid-{version}.dist-info"
        assert {f"{info}/METADATA", f"{info}/WHEEL", f"{info}/RECORD", f"{info}/LICENSE"} <= names
        assert wheel.read(f"{info}/LICENSE") == LICENSE.read_bytes()
        record = wheel.read(f"{info}/RECORD").decode().splitlines()
        assert sorted(line.split(",")[0] for line in record) == sorted(names)
    with tarfile.open(out / sdist_name) as sdist:
        members = set(sdist.getnames())
    base = f"qlhid-{version}"
    assert {f"{base}/pyproject.toml", f"{base}/LICENSE", f"{base}/PKG-INFO",
            f"{base}/build_backend/qlhid_build.py", f"{base}/qlhid/__init__.py"} <= members
    assert not any("tests" in name for name in members), members
    # The sdist alone, installed from its file: it carries what its build needs.
    python = python_of(venv)
    run([python, "-m", "pip", "install", "--no-index", "--force-reinstall", str(out / sdist_name)])
    assert run([python, "-c", "import qlhid; print(qlhid.__version__)"]).strip() == version


def test_the_backend_reads_pyproject_without_tomllib() -> None:
    sys.path.insert(0, str(PACKAGE_ROOT / "build_backend"))
    try:
        import qlhid_build
    finally:
        sys.path.pop(0)
    text = (PACKAGE_ROOT / "pyproject.toml").read_text()
    try:
        import tomllib  # type: ignore[import-not-found]
    except ImportError:
        pytest.skip("no tomllib to compare with (Python before 3.11)")
    saved = sys.modules.get("tomllib")
    sys.modules["tomllib"] = None  # type: ignore[assignment]
    try:
        assert qlhid_build.read_toml(text) == tomllib.loads(text)
    finally:
        sys.modules["tomllib"] = saved  # type: ignore[assignment]


def test_import_works_without_the_library_and_the_first_use_says_where_it_looked() -> None:
    probe = (
        "import qlhid\n"
        "print(qlhid.__version__, qlhid.CONFIG_INFORMATION)\n"
        "try:\n"
        "    qlhid.modules()\n"
        "except qlhid.LibraryError as error:\n"
        "    print('LibraryError:', error)\n"
        "try:\n"
        "    qlhid.library_version\n"
        "except ImportError as error:\n"
        "    print('again:', type(error).__name__)\n"
    )
    for variables, looked_at in [
        ({"LD_LIBRARY_PATH": "/nonexistent/lib"},
         ["QLHID_LIBRARY (not set)", str(PACKAGE_ROOT / "qlhid"), "LD_LIBRARY_PATH=/nonexistent/lib",
          "libQLHIDLib.so.0", "libqlhid0"]),
        ({"QLHID_LIBRARY": "/nonexistent/libQLHIDLib.so.0"},
         ["only QLHID_LIBRARY", "/nonexistent/libQLHIDLib.so.0"]),
    ]:
        environment = {"PYTHONPATH": str(PACKAGE_ROOT)}
        environment.update(variables)
        out = run([sys.executable, "-c", probe], **environment).splitlines()
        assert out[0] == f"{qlhid.__version__} 5"
        assert out[1].startswith("LibraryError: qlhid cannot load libQLHIDLib"), out
        for text in looked_at:
            assert text in out[1], (text, out[1])
        assert out[2] == "again: LibraryError"


def test_help_shows_every_public_name_and_each_has_its_docstring() -> None:
    text = pydoc.render_doc(qlhid, renderer=pydoc.plaintext)
    for name in qlhid.__all__:
        assert name in text, name
    assert "library_path = " in text  # with the library loaded, its data too (a long path is cut)
    missing = []
    for name in qlhid.__all__:
        value = getattr(qlhid, name)
        if inspect.isclass(value) or inspect.isfunction(value):
            if not inspect.getdoc(value):
                missing.append(name)
            if inspect.isclass(value) and not issubclass(value, BaseException):
                for member, attribute in vars(value).items():
                    if not member.startswith("_") and callable(attribute) and not attribute.__doc__:
                        missing.append(f"{name}.{member}")
    assert not missing, missing
