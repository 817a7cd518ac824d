# SPDX-License-Identifier: MIT
"""The package's build back end (PEP 517 and PEP 660), from the standard library alone.

pip builds and installs the package with it in any virtual environment, without
a network and without setuptools or wheel: ``pip install ./python``. It reads
the metadata of pyproject.toml's [project] table, takes the version from
``qlhid/__init__.py`` and writes a pure-Python wheel (the package, its type
marker, LICENSE and the metadata) or an sdist that builds the same wheel.
"""
import base64
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "qlhid"

# Build from a clone (LICENSE one folder up) or from an sdist (LICENSE at its top).
_LICENSE_PLACES = [ROOT / "LICENSE", ROOT.parent / "LICENSE"]


# A reader for the part of TOML that pyproject.toml uses (tables, strings, arrays
# of strings, inline tables of strings), for Pythons without tomllib (before 3.11).
def _toml_value(text: str) -> Any:
    text = text.strip()
    if text.startswith('"'):
        return _toml_string(text)[0]
    if text.startswith("["):
        items = re.findall(r'\{[^}]*\}|"(?:[^"\\]|\\.)*"', text)
        return [_toml_value(item) for item in items]
    if text.startswith("{"):
        pairs = re.findall(r'([A-Za-z0-9_-]+)\s*=\s*("(?:[^"\\]|\\.)*")', text)
        return {key: _toml_string(value)[0] for key, value in pairs}
    raise ValueError(f"pyproject.toml: a value this reader does not know: {text}")


def _toml_string(text: str) -> Tuple[str, str]:
    match = re.match(r'"((?:[^"\\]|\\.)*)"', text)
    if not match:
        raise ValueError(f"pyproject.toml: not a string: {text}")
    return match.group(1).encode().decode("unicode_escape"), text[match.end():]


def read_toml(text: str) -> Dict[str, Any]:
    """pyproject.toml as a dictionary of tables."""
    try:
        import tomllib  # type: ignore[import-not-found]

        return tomllib.loads(text)
    except ImportError:
        pass
    document: Dict[str, Any] = {}
    table = document
    pending = ""
    for line in text.splitlines():
        if not pending and line.strip().startswith("#"):
            continue  # whole-line comments only: values here carry none after them
        if not pending and re.match(r"^\s*\[[^\]]+\]\s*$", line):
            table = document
            for part in line.strip()[1:-1].split("."):
                table = table.setdefault(part.strip(), {})
            continue
        pending += line + "\n"
        if pending.count("[") > pending.count("]") or pending.count("{") > pending.count("}"):
            continue
        entry, pending = pending.strip(), ""
        if not entry:
            continue
        key, value = entry.split("=", 1)
        table[key.strip()] = _toml_value(value)
    return document


def _project() -> Dict[str, Any]:
    return read_toml((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]


def version() -> str:
    """__version__ of the package's sources."""
    text = (ROOT / PACKAGE / "__init__.py").read_text(encoding="utf-8")
    match = re.search(r'^__version__ = "([^"]+)"', text, re.M)
    if not match:
        raise ValueError(f"{PACKAGE}/__init__.py sets no __version__")
    return match.group(1)


def _license() -> Path:
    for place in _LICENSE_PLACES:
        if place.is_file():
            return place
    raise FileNotFoundError("no LICENSE beside pyproject.toml or one folder up")


def metadata() -> str:
    """The core metadata (METADATA of the wheel, PKG-INFO of the sdist)."""
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version()}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    for author in project.get("authors", []):
        if "email" in author:
            lines.append(f"Author-email: {author.get('name', '')} <{author['email']}>".strip())
    for label, url in project.get("urls", {}).items():
        lines.append(f"Project-URL: {label}, {url}")
    lines += [f"Classifier: {classifier}" for classifier in project.get("classifiers", [])]
    lines += ["License-File: LICENSE", "Description-Content-Type: text/markdown", ""]
    readme = (ROOT / project["readme"]).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n" + readme


def _package_files() -> List[Path]:
    return sorted(
        path
        for path in (ROOT / PACKAGE).rglob("*")
        if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc"
    )


def _timestamp() -> Tuple[int, int, int, int, int, int]:
    # SOURCE_DATE_EPOCH for reproducible files; zip cannot hold dates before 1980.
    seconds = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)
    return time.gmtime(seconds)[:6]


def _dist_info() -> str:
    return f"{PACKAGE}-{version()}.dist-info"


def _dist_info_files(tag: str) -> Dict[str, bytes]:
    info = _dist_info()
    wheel = f"Wheel-Version: 1.0\nGenerator: qlhid_build\nRoot-Is-Purelib: true\nTag: {tag}\n"
    return {
        f"{info}/METADATA": metadata().encode("utf-8"),
        f"{info}/WHEEL": wheel.encode(),
        f"{info}/LICENSE": _license().read_bytes(),
        f"{info}/top_level.txt": f"{PACKAGE}\n".encode(),
    }


def _write_wheel(directory: str, files: Dict[str, bytes]) -> str:
    name = f"{PACKAGE}-{version()}-py3-none-any.whl"
    record = []
    stamp = _timestamp()
    with zipfile.ZipFile(Path(directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            entry = zipfile.ZipInfo(path, stamp)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(entry, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            record.append(f"{path},sha256={digest.decode()},{len(data)}")
        record_path = f"{_dist_info()}/RECORD"
        record.append(f"{record_path},,")
        entry = zipfile.ZipInfo(record_path, stamp)
        entry.external_attr = 0o644 << 16
        wheel.writestr(entry, "\n".join(record) + "\n")
    return name


# PEP 517 hooks.
def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_editable(
    config_settings: Optional[Dict[str, Any]] = None,
) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(
    metadata_directory: str, config_settings: Optional[Dict[str, Any]] = None
) -> str:
    for path, data in _dist_info_files("py3-none-any").items():
        target = Path(metadata_directory) / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return _dist_info()


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(
    wheel_directory: str,
    config_settings: Optional[Dict[str, Any]] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    files = {path.relative_to(ROOT).as_posix(): path.read_bytes() for path in _package_files()}
    files.update(_dist_info_files("py3-none-any"))
    return _write_wheel(wheel_directory, files)


def build_editable(
    wheel_directory: str,
    config_settings: Optional[Dict[str, Any]] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    # The package stays in the source folder; a .pth file puts that folder on sys.path.
    files = {f"__editable__.{PACKAGE}.pth": f"{ROOT}\n".encode()}
    files.update(_dist_info_files("py3-none-any"))
    return _write_wheel(wheel_directory, files)


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    base = f"{PACKAGE}-{version()}"
    members: Dict[str, bytes] = {
        "pyproject.toml": (ROOT / "pyproject.toml").read_bytes(),
        "README.md": (ROOT / "README.md").read_bytes(),
        "LICENSE": _license().read_bytes(),
        "build_backend/qlhid_build.py": Path(__file__).read_bytes(),
        "PKG-INFO": metadata().encode("utf-8"),
    }
    for path in _package_files():
        members[path.relative_to(ROOT).as_posix()] = path.read_bytes()
    seconds = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)
    name = f"{base}.tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for path, data in sorted(members.items()):
            entry = tarfile.TarInfo(f"{base}/{path}")
            entry.size = len(data)
            entry.mtime = seconds
            entry.mode = 0o644
            sdist.addfile(entry, io.BytesIO(data))
    return name


if __name__ == "__main__":
    # python3 build_backend/qlhid_build.py wheel|sdist|metadata DIR: the same without pip.
    import sys

    hooks = {"wheel": build_wheel, "sdist": build_sdist, "metadata": prepare_metadata_for_build_wheel}
    if len(sys.argv) != 3 or sys.argv[1] not in hooks:
        sys.exit("usage: qlhid_build.py wheel|sdist|metadata DIR")
    Path(sys.argv[2]).mkdir(parents=True, exist_ok=True)
    print(hooks[sys.argv[1]](sys.argv[2]))
