# SPDX-License-Identifier: MIT
"""USB face and palm recognition modules through QLHIDLib, in pure Python over ctypes.

>>> import qlhid
>>> for info in qlhid.modules():
...     print(info.index, info.serial_number)
>>> with qlhid.open(index=0) as module:
...     print(module.get_config(qlhid.CONFIG_INFORMATION))

Every failure raises a :class:`qlhid.Error` (of a subclass for its kind) with the
status, its name and description, and the library's detail.
"""
from ._library import path as library_path
from ._library import version as library_version
from ._module import CONFIG_INFORMATION, DeviceInfo, Module, modules, open, rescan
from ._status import (
    ArgumentError,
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

__version__ = "0.2.0"

__all__ = [
    "CONFIG_INFORMATION",
    "ArgumentError",
    "DeviceError",
    "DeviceInfo",
    "Error",
    "FileError",
    "Module",
    "OpenError",
    "ProtocolError",
    "SendError",
    "Status",
    "TimeoutError",
    "library_path",
    "library_version",
    "modules",
    "open",
    "rescan",
    "status_name",
    "status_text",
]
