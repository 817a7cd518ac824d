# SPDX-License-Identifier: MIT
"""Status codes and the exceptions that carry them."""
import builtins
import enum
from typing import Dict, Type, Union

from ._library import lib


class Status(enum.IntEnum):
    """The library's status codes (qlhid.h, without the ``QLHID_`` prefix)."""

    SUCCESS = 0
    ERROR_OPEN_FAILED = -1
    ERROR_INVALID_PARAM = -3
    ERROR_NO_MEMORY = -4
    ERROR_BUFFER_TOO_SMALL = -5
    ERROR_SEND_FAILED = -6
    ERROR_TIMEOUT = -7
    ERROR_DEVICE_FAILED = -8
    ERROR_FILE_OPEN = -9
    ERROR_FILE_EMPTY = -10
    ERROR_INVALID_HEADER = -11
    ERROR_CHECKSUM = -12
    ERROR_FRAME_ORDER = -13
    ERROR_CANCELLED = -14

    @property
    def library_name(self) -> str:
        """The constant's name as the library gives it, such as ``"QLHID_ERROR_TIMEOUT"``."""
        return status_name(self)

    @property
    def text(self) -> str:
        """The library's one-line description of the status."""
        return status_text(self)


def _status_code(status: int) -> int:
    from ._arguments import INT32, number  # it needs this module's ArgumentError

    return number(int(status) if isinstance(status, Status) else status, INT32, "status")


def status_name(status: int) -> str:
    """The library's name of a status code (``"QLHID_UNKNOWN_STATUS"`` for no status).

    Raises:
        ArgumentError: the status is not an int of 32 bits.
    """
    return lib.QLHID_StatusName(_status_code(status)).decode("ascii", "replace")


def status_text(status: int) -> str:
    """The library's one-line description of a status code.

    Raises:
        ArgumentError: the status is not an int of 32 bits.
    """
    return lib.QLHID_StatusText(_status_code(status)).decode("ascii", "replace")


def _as_status(status: int) -> Union[Status, int]:
    try:
        return Status(status)
    except ValueError:
        return int(status)


class Error(Exception):
    """A failed call: the status code, its name and description, and the detail.

    Attributes:
        status: the status code (a :class:`Status`, or a plain int for a code this
            package does not know).
        name: the library's name of the status, such as ``"QLHID_ERROR_TIMEOUT"``.
        text: the library's description of the status.
        detail: what is known of the cause: the library's per-thread detail right
            after the failing call, or this package's reason for refusing a call.
    """

    def __init__(self, status: int, detail: str = "") -> None:
        super().__init__(int(status), detail)
        self.status = _as_status(status)
        self.name = status_name(status)
        self.text = status_text(status)
        self.detail = detail

    def __str__(self) -> str:
        message = f"{self.name}: {self.text}"
        return f"{message} ({self.detail})" if self.detail else message


class OpenError(Error):
    """The module could not be opened, configured or claimed (ERROR_OPEN_FAILED)."""


class ArgumentError(Error, ValueError):
    """An argument was refused before anything was sent (ERROR_INVALID_PARAM)."""


class SendError(Error):
    """A frame of the request was not written in full (ERROR_SEND_FAILED)."""


class TimeoutError(Error, builtins.TimeoutError):
    """No complete answer came within the time limit (ERROR_TIMEOUT)."""


class DeviceError(Error):
    """The module answered with failure (ERROR_DEVICE_FAILED)."""


class FileError(Error):
    """The file to send could not be opened or is empty (ERROR_FILE_OPEN, ERROR_FILE_EMPTY)."""


class ProtocolError(Error):
    """The module's answer broke the framing: a malformed frame, a wrong checksum, or a
    continuation first (ERROR_INVALID_HEADER, ERROR_CHECKSUM, ERROR_FRAME_ORDER)."""


class CancelledError(Error):
    """The call was cancelled: Module.cancel(), or Ctrl-C during it (ERROR_CANCELLED)."""


_KINDS: Dict[int, Type[Error]] = {
    Status.ERROR_OPEN_FAILED: OpenError,
    Status.ERROR_INVALID_PARAM: ArgumentError,
    Status.ERROR_SEND_FAILED: SendError,
    Status.ERROR_TIMEOUT: TimeoutError,
    Status.ERROR_DEVICE_FAILED: DeviceError,
    Status.ERROR_FILE_OPEN: FileError,
    Status.ERROR_FILE_EMPTY: FileError,
    Status.ERROR_INVALID_HEADER: ProtocolError,
    Status.ERROR_CHECKSUM: ProtocolError,
    Status.ERROR_FRAME_ORDER: ProtocolError,
    Status.ERROR_CANCELLED: CancelledError,
}


def error_for(status: int, detail: str = "") -> Error:
    """The exception for a failure status: the class of its kind, else :class:`Error`."""
    return _KINDS.get(int(status), Error)(status, detail)
