# SPDX-License-Identifier: MIT
"""Finding and loading libQLHIDLib, and the C functions' signatures for ctypes.

The library is searched, in this order, at the path in the environment variable
QLHID_LIBRARY (only there, when it is set), next to this package, and through
the system's loader path (LD_LIBRARY_PATH, the loader's cache; PATH on Windows).
"""
import ctypes
import os
import sys
from pathlib import Path
from typing import List, Tuple

#: Largest answer message the library accepts (QLHID_MAX_ANSWER_SIZE of qlhid.h).
MAX_ANSWER_SIZE = 16 * 1024 * 1024

#: The oldest library version whose interface this package knows.
REQUIRED_VERSION = (0, 2)

PROGRESS_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32)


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


def _load() -> Tuple[ctypes.CDLL, str]:
    reasons = []
    for candidate in candidates():
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            reasons.append(f"{candidate}: {error}")
    raise ImportError(
        "qlhid cannot load libQLHIDLib (set QLHID_LIBRARY to its path); tried "
        + "; ".join(reasons)
    )


def _declare(lib: ctypes.CDLL) -> None:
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
    }
    for name, (result, arguments) in signatures.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise ImportError(
                f"{path} lacks {name}: qlhid needs libQLHIDLib "
                f"{REQUIRED_VERSION[0]}.{REQUIRED_VERSION[1]} or later"
            ) from None
        function.restype = result
        function.argtypes = arguments


lib, path = _load()
_declare(lib)
version: str = lib.QLHID_GetVersion().decode("ascii", "replace")
if tuple(int(part) for part in version.split(".")[:2] if part.isdigit()) < REQUIRED_VERSION:
    raise ImportError(
        f"{path} is libQLHIDLib {version}; qlhid needs "
        f"{REQUIRED_VERSION[0]}.{REQUIRED_VERSION[1]} or later"
    )
