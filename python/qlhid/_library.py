# SPDX-License-Identifier: MIT
"""Finding and loading libQLHIDLib, and the C functions' signatures for ctypes.

The library is loaded at the first call of one of its functions, not at import,
so that ``import qlhid`` and ``qlhid.__version__`` work without it. It is
searched, in this order, at the path in the environment variable QLHID_LIBRARY
(only there, when it is set), next to this package, and through the system's
loader path (LD_LIBRARY_PATH, the loader's cache; PATH on Windows).
"""
import ctypes
import logging
import os
import sys
import threading
from pathlib import Path
from typing import Any, List, Optional, Tuple

#: Largest answer message the library accepts (QLHID_MAX_ANSWER_SIZE of qlhid.h).
MAX_ANSWER_SIZE = 16 * 1024 * 1024

#: The oldest library version whose interface this package knows.
REQUIRED_VERSION = (0, 3)

PROGRESS_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32)


class HotplugEventRecord(ctypes.Structure):
    """QLHID_HotplugEvent as qlhid.h lays it out."""

    _fields_ = [
        ("kind", ctypes.c_int32),
        ("index", ctypes.c_int32),
        ("vendor_id", ctypes.c_uint16),
        ("product_id", ctypes.c_uint16),
        ("interface_number", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 3),
        ("bus_name", ctypes.c_char * 64),
        ("device_name", ctypes.c_char * 64),
        ("serial_number", ctypes.c_char * 128),
    ]


class DeviceInfoRecord(ctypes.Structure):
    """QLHID_DeviceInfo as qlhid.h lays it out."""

    _fields_ = [
        ("vendor_id", ctypes.c_uint16),
        ("product_id", ctypes.c_uint16),
        ("bus_name", ctypes.c_char * 64),
        ("device_name", ctypes.c_char * 64),
        ("configuration_value", ctypes.c_uint8),
        ("interface_number", ctypes.c_uint8),
        ("in_endpoint", ctypes.c_uint8),
        ("out_endpoint", ctypes.c_uint8),
        ("in_packet_size", ctypes.c_uint16),
        ("out_packet_size", ctypes.c_uint16),
    ]


class DeviceStringsRecord(ctypes.Structure):
    """QLHID_DeviceStrings: a record whose first field is its own size."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("manufacturer", ctypes.c_char * 128),
        ("product", ctypes.c_char * 128),
        ("serial_number", ctypes.c_char * 128),
    ]


#: QLHID_LogFn: (user, channel, line).
LOG_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p)

#: Where the library's own lines go: its standard-output lines at INFO, its
#: debugger-channel lines at DEBUG.
logger = logging.getLogger("qlhid")


def _log_line(_user: Optional[int], channel: int, line: Optional[bytes]) -> None:
    text = (line or b"").decode("latin-1")
    logger.log(logging.DEBUG if channel == 1 else logging.INFO, "%s", text)


_LOG_HANDLER = LOG_FN(_log_line)


def library_names() -> List[str]:
    """The file names the library has on this platform, the versioned one first."""
    if os.name == "nt":
        return ["QLHIDLib.dll"]
    if sys.platform == "darwin":
        return ["libQLHIDLib.0.dylib", "libQLHIDLib.dylib"]
    return ["libQLHIDLib.so.0", "libQLHIDLib.so"]


def candidates() -> List[str]:
    """Where the library is looked for, in order."""
    override = os.environ.get("QLHID_LIBRARY")
    if override:
        return [override]
    here = Path(__file__).resolve().parent
    beside = [str(here / name) for name in library_names() if (here / name).is_file()]
    return beside + library_names()


class LibraryError(ImportError):
    """libQLHIDLib cannot be loaded, or is too old: raised at the first use of the
    package that needs it, naming every place it was looked for and why each failed."""


def _where() -> str:
    """Where the loader path points, for the error text."""
    if os.name == "nt":
        return "the DLL search path (the application's folder, the system folder, PATH)"
    loader = os.environ.get("LD_LIBRARY_PATH")
    return (
        f"the loader path (LD_LIBRARY_PATH={loader}, then the loader's cache)"
        if loader
        else "the loader path (LD_LIBRARY_PATH is not set; the loader's cache)"
    )


def _load() -> Tuple[ctypes.CDLL, str]:
    reasons = []
    for candidate in candidates():
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            reasons.append(f"{candidate}: {error}")
    if os.environ.get("QLHID_LIBRARY"):
        searched = "only QLHID_LIBRARY, which is set"
    else:
        searched = (
            f"QLHID_LIBRARY (not set), beside the package in {Path(__file__).resolve().parent}"
            f", then {_where()}"
        )
    raise LibraryError(
        f"qlhid cannot load libQLHIDLib; looked at {searched}: "
        + "; ".join(reasons)
        + ". Install the library (the Debian package libqlhid0), add its folder to the"
        " loader path, or set QLHID_LIBRARY to its file"
    )


def _declare(lib: ctypes.CDLL, path: str) -> None:
    i32, u32, ptr = ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p
    out_len = ctypes.POINTER(ctypes.c_uint32)
    text = ctypes.c_char_p
    signatures = {
        "QLHID_Init": (i32, []),
        "QLHID_GetCount": (i32, [ctypes.POINTER(ctypes.c_int32)]),
        "QLHID_Terminate": (i32, []),
        "QLHID_Open": (i32, [i32, ctypes.POINTER(ctypes.c_void_p)]),
        "QLHID_Close": (i32, [ptr]),
        "QLHID_GetConfig": (i32, [ptr, i32, ptr, out_len]),
        "QLHID_SetConfig": (i32, [ptr, i32, text]),
        "QLHID_RegisterFace": (i32, [ptr, text, ptr, out_len]),
        "QLHID_RegisterPalm": (i32, [ptr, text, ptr, out_len]),
        "QLHID_MergePalm": (i32, [ptr, ptr, out_len]),
        "QLHID_SnapShot": (i32, [ptr, u32, ptr, out_len]),
        "QLHID_Reboot": (i32, [ptr, u32]),
        "QLHID_PollMatchResult": (i32, [ptr, ptr, out_len]),
        "QLHID_ManageModuleData": (i32, [ptr, i32, text, ptr, out_len]),
        "QLHID_SendFile": (i32, [ptr, u32, text, PROGRESS_FN, ptr]),
        "QLHID_GetDeviceInfo": (i32, [i32, ctypes.POINTER(DeviceInfoRecord)]),
        "QLHID_GetDeviceStrings": (i32, [i32, ctypes.POINTER(DeviceStringsRecord)]),
        "QLHID_StatusName": (text, [i32]),
        "QLHID_StatusText": (text, [i32]),
        "QLHID_LastError": (text, []),
        "QLHID_GetVersion": (text, []),
        "QLHID_Rescan": (i32, [ctypes.POINTER(ctypes.c_int32)]),
        "QLHID_WaitForModule": (i32, [text, i32, u32, ctypes.POINTER(ctypes.c_int32)]),
        "QLHID_SetHotplug": (i32, [i32]),
        "QLHID_NextHotplugEvent": (i32, [ctypes.POINTER(HotplugEventRecord), u32]),
        "QLHID_SetLogHandler": (i32, [LOG_FN, ptr]),
        "QLHID_SetUsbLogLevel": (i32, [i32]),
        "QLHID_SetUsbBackend": (i32, [i32]),
        "QLHID_GetUsbBackend": (i32, [ctypes.POINTER(ctypes.c_int32)]),
        "QLHID_SetTimeout": (i32, [ptr, u32]),
        "QLHID_Cancel": (i32, [ptr]),
    }
    for name, (result, arguments) in signatures.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryError(
                f"{path} lacks {name}: qlhid needs libQLHIDLib "
                f"{REQUIRED_VERSION[0]}.{REQUIRED_VERSION[1]} or later"
            ) from None
        function.restype = result
        function.argtypes = arguments


class _Library:
    """libQLHIDLib's functions, loaded at the first use of one of them."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._cdll: Optional[ctypes.CDLL] = None
        self._path = ""
        self._version = ""

    def load(self) -> ctypes.CDLL:
        """Loads the library once; raises LibraryError when it cannot be used."""
        with self._lock:
            if self._cdll is None:
                cdll, path = _load()
                _declare(cdll, path)
                version = cdll.QLHID_GetVersion().decode("ascii", "replace")
                numbers = tuple(int(part) for part in version.split(".")[:2] if part.isdigit())
                if numbers < REQUIRED_VERSION:
                    raise LibraryError(
                        f"{path} is libQLHIDLib {version}; qlhid needs "
                        f"{REQUIRED_VERSION[0]}.{REQUIRED_VERSION[1]} or later"
                    )
                self._path, self._version = path, version
                # A guest in the program: the library's lines into logging, and the USB
                # library silent unless the program asks (qlhid.set_usb_log_level).
                cdll.QLHID_SetLogHandler(_LOG_HANDLER, None)
                cdll.QLHID_SetUsbLogLevel(0)
                self._cdll = cdll
            return self._cdll

    @property
    def path(self) -> str:
        """The file the library was loaded from (loading it first)."""
        self.load()
        return self._path

    @property
    def version(self) -> str:
        """The loaded library's own version (loading it first)."""
        self.load()
        return self._version

    def __getattr__(self, name: str) -> Any:
        if not name.startswith("QLHID_"):
            raise AttributeError(name)
        return getattr(self.load(), name)


#: The library; its functions load it at their first call.
lib = _Library()
