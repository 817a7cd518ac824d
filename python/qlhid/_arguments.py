# SPDX-License-Identifier: MIT
"""Checks of the caller's arguments before they reach the library: every number
within its C type's range, every text a text (str or bytes) of a size the
library can send. A bad argument raises ArgumentError, never a ctypes error or
a silently truncated value."""
from typing import Optional, Tuple, Union

from ._status import ArgumentError, Status

INT32 = (-(2**31), 2**31 - 1)
UINT32 = (0, 2**32 - 1)

#: The longest text a request can carry: a message's data length is a 32-bit
#: number that also counts the 12-byte message header.
MAX_TEXT_SIZE = 2**32 - 1 - 12

Text = Union[str, bytes, bytearray]


def number(value: object, bounds: Tuple[int, int], what: str) -> int:
    """`value` when it is an int (not a bool) within `bounds`, inclusive."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise ArgumentError(Status.ERROR_INVALID_PARAM, f"{what} must be an int, not {value!r}")
    if not bounds[0] <= value <= bounds[1]:
        raise ArgumentError(
            Status.ERROR_INVALID_PARAM,
            f"{what} {value} is out of range ({bounds[0]} to {bounds[1]})",
        )
    return value


def text(value: object, what: str, optional: bool = False) -> Optional[bytes]:
    """The bytes to send for a text argument: a str as UTF-8, bytes as they are;
    None only where the text is optional."""
    if value is None and optional:
        return None
    if isinstance(value, str):
        # A character takes at least one byte: too long before it is encoded.
        if len(value) > MAX_TEXT_SIZE:
            raise ArgumentError(Status.ERROR_INVALID_PARAM, _too_long(what, len(value), "characters"))
        data = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    else:
        raise ArgumentError(
            Status.ERROR_INVALID_PARAM,
            f"the {what} must be a str or bytes, not {type(value).__name__}",
        )
    if len(data) > MAX_TEXT_SIZE:
        raise ArgumentError(Status.ERROR_INVALID_PARAM, _too_long(what, len(data), "bytes"))
    if b"\0" in data:
        raise ArgumentError(Status.ERROR_INVALID_PARAM, f"the {what} holds a zero character")
    return data


def _too_long(what: str, size: int, unit: str) -> str:
    return f"the {what} of {size} {unit} is longer than the {MAX_TEXT_SIZE} bytes a request carries"
