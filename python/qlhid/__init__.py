# SPDX-License-Identifier: MIT
"""USB face and palm recognition modules through QLHIDLib, in pure Python over ctypes.

>>> import qlhid
>>> for info in qlhid.modules():
...     print(info.index, info.serial_number)
>>> with qlhid.open(index=0) as module:
...     print(module.get_config(qlhid.CONFIG_INFORMATION))

Every failure raises a :class:`qlhid.Error` (of a subclass for its kind) with the
status, its name and description, and the library's detail.

The native library libQLHIDLib is loaded at the first call that needs it, not at
import: ``import qlhid`` and ``qlhid.__version__`` work without it, and the first
use raises :class:`qlhid.LibraryError` naming every place it was looked for
(QLHID_LIBRARY, beside the package, the loader path). Once it is loaded,
``qlhid.library_path`` is the file it came from and ``qlhid.library_version``
its own version.
"""
from typing import Any, List

from ._library import LibraryError
from ._library import lib as _lib
from ._module import (
    CONFIG_INFORMATION,
    DeviceInfo,
    HotplugEvent,
    HotplugEvents,
    Module,
    hotplug_events,
    modules,
    open,
    rescan,
    set_usb_backend,
    set_usb_log_level,
    usb_backend,
    wait_for,
)
from ._status import (
    ArgumentError,
    CancelledError,
    DeviceError,
    Error,
    FileError,
    OpenError,
    ProtocolError,
    SendError,
    Status,
    TimeoutError,
    status_name,
    status_text,
)

__version__ = "0.3.0"

__all__ = [
    "CONFIG_INFORMATION",
    "ArgumentError",
    "CancelledError",
    "DeviceError",
    "DeviceInfo",
    "Error",
    "HotplugEvent",
    "HotplugEvents",
    "FileError",
    "LibraryError",
    "Module",
    "OpenError",
    "ProtocolError",
    "SendError",
    "Status",
    "TimeoutError",
    "hotplug_events",
    "library_path",
    "library_version",
    "modules",
    "open",
    "rescan",
    "set_usb_backend",
    "set_usb_log_level",
    "status_name",
    "status_text",
    "usb_backend",
    "wait_for",
]


def __getattr__(name: str) -> Any:
    # library_path and library_version load the library at their first use.
    if name == "library_path":
        return _lib.path
    if name == "library_version":
        return _lib.version
    raise AttributeError(f"module 'qlhid' has no attribute {name!r}")


def __dir__() -> List[str]:
    names = set(globals())
    try:
        _lib.load()
    except LibraryError:
        return sorted(names)  # help() and dir() work without the library
    return sorted(names | {"library_path", "library_version"})
