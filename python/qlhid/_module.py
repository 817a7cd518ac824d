# SPDX-License-Identifier: MIT
"""Discovery, sessions and requests."""
import ctypes
import mmap
import os
import signal
import socket
import threading
import warnings
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple, Union

from ._arguments import INT32, UINT32, number
from ._arguments import text as text_argument
from ._library import (
    MAX_ANSWER_SIZE,
    PROGRESS_FN,
    DeviceInfoRecord,
    DeviceStringsRecord,
    HotplugEventRecord,
    lib,
)
from ._status import ArgumentError, Error, FileError, Status, error_for

#: What send_file and upgrade take as a path.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: What a request takes as its text: a str (sent as UTF-8) or bytes.
Text = Union[str, bytes]
#: A progress callable: called with each percentage, 0 to 100.
Progress = Callable[[int], object]


#: The configuration type of the information query, for :meth:`Module.get_config`: the
#: answer is the module's information text. The only type whose meaning the library fixes;
#: the others are numbers that the module gives meaning to. Since 0.3.0.
CONFIG_INFORMATION = 5

_discovery = threading.Lock()
_discovered = False

# The sessions whose transfers run on this thread: a progress callable that this
# thread runs is inside each of them.
_transfers = threading.local()


def _transfers_here() -> List[int]:
    handles: Optional[List[int]] = getattr(_transfers, "handles", None)
    if handles is None:
        handles = _transfers.handles = []
    return handles


@dataclass(frozen=True)
class DeviceInfo:
    """What discovery saw of one module. Texts the module does not give are empty."""

    index: int  #: the index that :func:`open` takes
    vendor_id: int
    product_id: int
    bus_name: str  #: the USB library's name of the bus, such as "001"
    device_name: str  #: the USB library's name of the device, such as "002"
    configuration_value: int
    interface_number: int
    in_endpoint: int  #: the IN endpoint's address, 0 when missing
    out_endpoint: int  #: the OUT endpoint's address, 0 when missing
    in_packet_size: int  #: the IN packet size a session uses
    out_packet_size: int  #: the OUT packet size a session uses
    manufacturer: str
    product: str
    serial_number: str


def _last_error() -> str:
    """The library's detail of this thread's last failure; it may hold a path, in the
    platform's file-name encoding (the ANSI code page on Windows)."""
    detail: bytes = lib.QLHID_LastError()
    return detail.decode("mbcs", "replace") if os.name == "nt" else os.fsdecode(detail)


def _check(status: int) -> None:
    """Raises the exception of a failure, with the library's detail of this thread."""
    if status != Status.SUCCESS:
        raise error_for(status, _last_error())


class _CtrlC:
    """Ctrl-C (SIGINT) during a library call on the main thread cancels that call.

    Python raises KeyboardInterrupt only on the main thread and only between its own steps,
    so while that thread is inside the library nothing would happen until the call returned.
    Python's own C-level handler writes each signal's number to the wakeup fd
    (signal.set_wakeup_fd) at once, though: a daemon thread waits on it and cancels the
    session whose call runs on the main thread (QLHID_Cancel: the call ends at its next
    frame or read). During the call a handler of this module's takes SIGINT (Python would
    otherwise raise KeyboardInterrupt inside a log or progress callback, where ctypes can
    only print it), and KeyboardInterrupt is raised once the call has returned. A program
    with a SIGINT handler or a wakeup fd of its own (asyncio sets one) keeps them, and
    Ctrl-C then waits for the call as before.
    """

    def __init__(self) -> None:
        self._installed: Optional[bool] = None  # None: not tried yet
        self._sockets: Tuple[socket.socket, ...] = ()
        self._running: Optional[int] = None  # the session of the main thread's call
        self._interrupted = False
        # SIGINTs the watch has read, and those Python has handled: a signal that Python
        # handled already (its call has ended, or was cancelled then) is no signal for the
        # call running when the watch wakes.
        self._seen = 0
        self._handled = 0
        # Held by the watch from its look at the running call to its QLHID_Cancel, and by
        # the main thread around a call's start and end, so a late watch never cancels the
        # next call. Reentrant: the SIGINT handler may run on the main thread inside end().
        self._lock = threading.RLock()

    def begin(self, handle: int) -> bool:
        """Before a call on `handle`: True when Ctrl-C is watched during it (then call
        end() after it)."""
        if threading.current_thread() is not threading.main_thread():
            return False
        if self._installed is None:
            self._installed = self._install()
        if not self._installed or signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
            return False
        self._interrupted = False
        signal.signal(signal.SIGINT, self._on_interrupt)
        with self._lock:
            self._running = handle
        return True

    def end(self) -> None:
        """After a call begin() watched: raises KeyboardInterrupt when Ctrl-C came. (Python
        runs a pending SIGINT's handler, this module's, as soon as the call has returned,
        before this.)"""
        with self._lock:
            self._running = None
        signal.signal(signal.SIGINT, signal.default_int_handler)
        if self._interrupted:
            self._interrupted = False
            raise KeyboardInterrupt

    def _on_interrupt(self, _signal: int, _frame: object) -> None:
        with self._lock:
            self._handled += 1
            self._interrupted = True
            handle = self._running
            if handle is not None:
                lib.QLHID_Cancel(handle)  # in case the watch has not yet

    def _install(self) -> bool:
        try:
            reader, writer = socket.socketpair()
            writer.setblocking(False)
            previous = signal.set_wakeup_fd(writer.fileno())
        except (OSError, ValueError):
            return False
        if previous != -1:
            signal.set_wakeup_fd(previous)  # the program's own
            reader.close()
            writer.close()
            return False
        self._sockets = (reader, writer)
        threading.Thread(target=self._wait, args=(reader,), name="qlhid Ctrl-C", daemon=True).start()
        return True

    def _wait(self, reader: socket.socket) -> None:
        while True:
            try:
                numbers = reader.recv(64)
            except OSError:
                return
            if not numbers:
                return
            for number in numbers:
                if number != signal.SIGINT:
                    continue
                with self._lock:
                    self._seen += 1
                    handle = self._running
                    if handle is not None and self._handled < self._seen:
                        lib.QLHID_Cancel(handle)


_ctrl_c = _CtrlC()


def _interruptible(handle: int, call: Callable[..., int], *arguments: object) -> None:
    """Runs a library call on the session `handle` and raises its failure. On the main
    thread, Ctrl-C cancels the call (see _CtrlC) and KeyboardInterrupt is raised once it
    has returned; the session works again for the next call."""
    watched = _ctrl_c.begin(handle)
    try:
        status = call(*arguments)
    finally:
        if watched:
            _ctrl_c.end()
    _check(status)


def _ensure_discovered() -> None:
    global _discovered
    with _discovery:
        if not _discovered:
            lib.QLHID_Init()
            _discovered = True


def rescan() -> List[DeviceInfo]:
    """Walks the bus again and returns what it found (QLHID_Rescan).

    Any thread may call it while others use open modules: open modules are not
    touched. Indexes name entries of the newest walk only; find a module again by
    its serial number.
    """
    global _discovered
    with _discovery:
        lib.QLHID_Rescan(None)
        _discovered = True
    return modules()


def _timeout_ms(timeout: Optional[float]) -> int:
    if timeout is None:
        return 0xFFFFFFFF
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or timeout != timeout:
        raise ArgumentError(
            Status.ERROR_INVALID_PARAM, f"the timeout must be a number of seconds, not {timeout!r}"
        )
    if timeout < 0:
        raise ArgumentError(Status.ERROR_INVALID_PARAM, f"the timeout {timeout} is negative")
    return min(int(timeout * 1000), 0xFFFFFFFF)


def wait_for(
    serial: str, timeout: Optional[float] = None, *, attached: bool = True
) -> Optional[DeviceInfo]:
    """Waits until a module with this serial number is attached, and returns what a
    walk saw of it; with ``attached=False``, until none is, and returns None
    (QLHID_WaitForModule: the bus is walked every 100 ms, on the calling thread).

    Raises:
        TimeoutError: not within `timeout` seconds (None: no limit).
        ArgumentError: an empty serial number or a negative timeout.
    """
    global _discovered
    if not isinstance(serial, str):
        raise ArgumentError(
            Status.ERROR_INVALID_PARAM, f"the serial number must be a str, not {serial!r}"
        )
    try:
        wanted = serial.encode("latin-1")
    except UnicodeEncodeError:
        raise ArgumentError(
            Status.ERROR_INVALID_PARAM, f"no module has the serial number {serial!r}"
        ) from None
    if b"\0" in wanted:
        raise ArgumentError(Status.ERROR_INVALID_PARAM, "the serial number holds a zero character")
    index = ctypes.c_int32(-1)
    _check(
        lib.QLHID_WaitForModule(
            wanted,
            1 if attached else 0,
            _timeout_ms(timeout),
            ctypes.byref(index),
        )
    )
    with _discovery:
        _discovered = True
    if not attached:
        return None
    info = _info(index.value)
    if info is None or info.serial_number != serial:
        # Another thread walked the bus in between: look once more.
        return next((each for each in modules() if each.serial_number == serial), None)
    return info


@dataclass(frozen=True)
class HotplugEvent:
    """A module that arrived (``arrived`` True, with its index in the walk that saw
    it) or left (``index`` None)."""

    arrived: bool
    index: Optional[int]
    vendor_id: int
    product_id: int
    bus_name: str
    device_name: str
    serial_number: str


class HotplugEvents:
    """Hot-plug notification, collected by the caller: iterate for events (each
    waits as long as `timeout` allows, None: no limit), or call :meth:`next`.
    Turned on when made, off when closed (also by ``with``). The library starts no
    thread for it: the bus is walked on the thread that waits.
    """

    def __init__(self, timeout: Optional[float] = None) -> None:
        self._timeout = timeout
        _check(lib.QLHID_SetHotplug(1))
        self._open = True

    def next(self, timeout: Optional[float] = None) -> Optional[HotplugEvent]:
        """The next event, or None when none came within `timeout` seconds."""
        record = HotplugEventRecord()
        status = lib.QLHID_NextHotplugEvent(ctypes.byref(record), _timeout_ms(timeout))
        if status == Status.ERROR_TIMEOUT:
            return None
        _check(status)
        arrived = record.kind == 1
        return HotplugEvent(
            arrived=arrived,
            index=record.index if arrived else None,
            vendor_id=record.vendor_id,
            product_id=record.product_id,
            bus_name=record.bus_name.decode("latin-1"),
            device_name=record.device_name.decode("latin-1"),
            serial_number=record.serial_number.decode("latin-1"),
        )

    def __iter__(self) -> "HotplugEvents":
        return self

    def __next__(self) -> HotplugEvent:
        event = self.next(self._timeout)
        if event is None:
            raise StopIteration
        return event

    def close(self) -> None:
        """Turns the notification off; events not collected are dropped."""
        if self._open:
            self._open = False
            lib.QLHID_SetHotplug(0)

    def __enter__(self) -> "HotplugEvents":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()


def hotplug_events(timeout: Optional[float] = None) -> HotplugEvents:
    """Turns hot-plug notification on and gives its events (see HotplugEvents)."""
    return HotplugEvents(timeout)


def _info(index: int) -> Optional[DeviceInfo]:
    record = DeviceInfoRecord()
    strings = DeviceStringsRecord(size=ctypes.sizeof(DeviceStringsRecord))
    if (
        lib.QLHID_GetDeviceInfo(index, ctypes.byref(record)) != Status.SUCCESS
        or lib.QLHID_GetDeviceStrings(index, ctypes.byref(strings)) != Status.SUCCESS
    ):
        return None

    def text(field: bytes) -> str:
        return field.decode("latin-1")  # the USB library's texts are ISO 8859-1

    return DeviceInfo(
        index=index,
        vendor_id=record.vendor_id,
        product_id=record.product_id,
        bus_name=text(record.bus_name),
        device_name=text(record.device_name),
        configuration_value=record.configuration_value,
        interface_number=record.interface_number,
        in_endpoint=record.in_endpoint,
        out_endpoint=record.out_endpoint,
        in_packet_size=record.in_packet_size,
        out_packet_size=record.out_packet_size,
        manufacturer=text(strings.manufacturer),
        product=text(strings.product),
        serial_number=text(strings.serial_number),
    )


def modules() -> List[DeviceInfo]:
    """The modules discovery found (discovery runs at the first call of the package)."""
    _ensure_discovered()
    count = ctypes.c_int32(0)
    lib.QLHID_GetCount(ctypes.byref(count))
    found = (_info(index) for index in range(count.value))
    return [info for info in found if info is not None]


def set_usb_log_level(level: int) -> None:
    """Sets the USB library's own log level (QLHID_SetUsbLogLevel): 0, the package's
    default, keeps it silent; 3 is what programs without this package get; 4 is
    libusb-1.0's debug level. Its lines go to standard error, past logging."""
    _check(lib.QLHID_SetUsbLogLevel(number(level, (0, 4), "level")))


#: The USB libraries by the names set_usb_backend takes (QLHID_USB_* of qlhid.h).
_USB_BACKENDS = {"auto": 0, "libusb-0.1": 1, "libusb-1.0": 2}


def _bound_usb_backend() -> int:
    backend = ctypes.c_int32(0)
    _check(lib.QLHID_GetUsbBackend(ctypes.byref(backend)))
    return backend.value


def set_usb_backend(backend: Optional[str]) -> None:
    """Chooses the USB library the package reaches modules through (QLHID_SetUsbBackend):
    ``"libusb-1.0"``, ``"libusb-0.1"``, or ``"auto"`` (``None`` as well), which leaves the
    choice to the environment variable QLHID_USB (``libusb-0.1`` or ``libusb-1.0``) and,
    without it, to the library's default. Since 0.3.0.

    Best called before the package's first discovery (the first :func:`modules`,
    :func:`open`, :func:`rescan`, :func:`wait_for` or :func:`hotplug_events`), which then
    binds it. Called later, with every module closed, it runs discovery again at once
    through the chosen library: indexes then name that walk's entries. A chosen library
    that cannot be loaded is not replaced by the other: no module is found.
    :func:`usb_backend` tells which library is in use. Not while another thread is calling
    the package.

    Raises:
        ArgumentError: a name that names no USB library; ``"libusb-1.0"`` on a platform
            without it (Windows); a module is open (close every module first).
    """
    name = "auto" if backend is None else backend
    code = _USB_BACKENDS.get(name) if isinstance(name, str) else None
    if code is None:
        raise ArgumentError(
            Status.ERROR_INVALID_PARAM,
            f"{backend!r} names no USB backend (libusb-1.0, libusb-0.1 or auto)",
        )
    global _discovered
    with _discovery:
        _check(lib.QLHID_SetUsbBackend(code))
        if _bound_usb_backend() != 0:
            lib.QLHID_Init()  # discovery has bound one: it runs again through the choice
            _discovered = True


def usb_backend() -> Optional[str]:
    """The USB library in use, the one the last discovery bound (QLHID_GetUsbBackend):
    ``"libusb-0.1"`` or ``"libusb-1.0"``; None before the package's first discovery. Since
    0.3.0."""
    bound = _bound_usb_backend()
    if bound == 0:
        return None
    return next(
        (name for name, code in _USB_BACKENDS.items() if code == bound),
        f"USB backend {bound}",  # of a library newer than this package
    )


def open(
    index: Optional[int] = None, *, serial: Optional[str] = None, timeout: Optional[float] = None
) -> "Module":
    """Opens a module, by its index (0 when neither is given) or by its serial number.

    ``timeout`` (seconds) is the wait limit of every answer of the session instead of
    each request's own (QLHID_SetTimeout); None keeps each request's own. See
    :meth:`Module.set_timeout`.

    Raises:
        ArgumentError: no module has the index, or not exactly one the serial number.
        OpenError: the module could not be opened, configured or claimed.
    """
    if index is not None and serial is not None:
        raise ArgumentError(Status.ERROR_INVALID_PARAM, "give an index or a serial number")
    found = modules()
    if serial is not None:
        matching = [info for info in found if info.serial_number == serial]
        if len(matching) != 1:
            raise ArgumentError(
                Status.ERROR_INVALID_PARAM,
                f"{len(matching) or 'no'} module{'s' if len(matching) != 1 else ''} "
                f"with the serial number {serial!r} among {len(found)}",
            )
        info = matching[0]
    else:
        wanted = 0 if index is None else number(index, INT32, "index")
        info = next((each for each in found if each.index == wanted), None)
        if info is None:
            raise ArgumentError(
                Status.ERROR_INVALID_PARAM, f"no module has the index {wanted} ({len(found)} found)"
            )
    handle = ctypes.c_void_p()
    _check(lib.QLHID_Open(info.index, ctypes.byref(handle)))
    module = Module(handle.value, info)
    if timeout is not None:
        try:
            module.set_timeout(timeout)
        except Error:
            module.close()
            raise
    return module


def _file_path(path: PathLike) -> bytes:
    """The path in the platform's file-name encoding (the ANSI code page on Windows)."""
    if isinstance(path, (bytes, bytearray)):
        data = bytes(path)
    elif not isinstance(path, (str, os.PathLike)):
        raise ArgumentError(
            Status.ERROR_INVALID_PARAM,
            f"the path must be a str, bytes or path-like object, not {type(path).__name__}",
        )
    else:
        name = os.fspath(path)
        if isinstance(name, bytes):
            data = name
        elif os.name == "nt":
            try:
                data = name.encode("mbcs", "strict")
            except UnicodeEncodeError:
                raise FileError(
                    Status.ERROR_FILE_OPEN, f"{name!r} cannot be written in the ANSI code page"
                ) from None
        else:
            data = os.fsencode(name)
    if b"\0" in data:
        raise FileError(Status.ERROR_FILE_OPEN, f"the path {path!r} holds a zero byte")
    return data


class _Answer:
    """An answer buffer as large as any answer the library accepts. Its pages are
    mapped without being touched, so only the answer's bytes cost memory."""

    def __init__(self) -> None:
        try:
            self._map = mmap.mmap(-1, MAX_ANSWER_SIZE)
        except OSError as error:
            raise Error(Status.ERROR_NO_MEMORY, f"no room for an answer: {error}") from None
        self._array = (ctypes.c_uint8 * MAX_ANSWER_SIZE).from_buffer(self._map)
        self.length = ctypes.c_uint32(MAX_ANSWER_SIZE)

    @property
    def buffer(self) -> "ctypes.Array[ctypes.c_uint8]":
        return self._array

    def bytes(self) -> bytes:
        # A text arrives with its zero byte; a status without text leaves the length.
        length = self.length.value
        data = self._map[: length - 1] if 1 <= length < MAX_ANSWER_SIZE else b""
        del self._array
        try:
            self._map.close()
        except BufferError:
            pass  # a call ended by KeyboardInterrupt still holds it: unmapped with it
        return data


class Module:
    """An open session with one module, from :func:`open`.

    Use it in a ``with`` block, or call :meth:`close`; a module that is collected
    unclosed is closed then, with a :class:`ResourceWarning`. Methods may be called
    from several threads: requests on one module run one at a time, requests on
    different modules in parallel (the interpreter lock is released during each
    call). Every failure raises an :class:`Error` of the failure's kind.
    """

    def __init__(self, handle: int, info: DeviceInfo) -> None:
        self._handle: Optional[int] = handle
        self._closing = threading.Lock()
        self.info = info

    # Sessions

    @property
    def closed(self) -> bool:
        """True once the module has been closed."""
        return self._handle is None

    def close(self) -> None:
        """Ends the session. Closing again does nothing.

        Called from another thread while a request or transfer runs, it waits for
        that call to end and then closes. Called from this module's own progress
        callable (inside :meth:`send_file` or :meth:`upgrade`), it raises
        ArgumentError at once and the module stays open: close it once the transfer
        has returned. The module counts as closed only once the library has closed
        its session.
        """
        handle = self._handle
        if handle is None:
            return
        if handle in _transfers_here():
            raise ArgumentError(
                Status.ERROR_INVALID_PARAM,
                "close() from the module's own progress callable: the module stays open; "
                "close it once the transfer has returned",
            )
        with self._closing:
            handle = self._handle
            if handle is None:
                return
            _check(lib.QLHID_Close(handle))
            self._handle = None

    def set_timeout(self, timeout: Optional[float]) -> None:
        """Sets the wait limit, in seconds, of every later answer of the session (and of
        each status of an upgrade) instead of each request's own; None or 0 restores
        those. No USB read waits longer, so a silent module raises TimeoutError within
        the limit and a pause of 10 ms."""
        if timeout is None:
            milliseconds = 0
        elif isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or timeout < 0:
            raise ArgumentError(Status.ERROR_INVALID_PARAM, f"the timeout {timeout!r} is not >= 0")
        else:
            milliseconds = min(max(int(round(timeout * 1000)), 1 if timeout > 0 else 0), 0xFFFFFFFF)
        _check(lib.QLHID_SetTimeout(self._session(), milliseconds))

    def cancel(self) -> None:
        """Ends the call running on the module (from any thread, or from its own
        progress callable) at its next frame or read: it raises CancelledError, and the
        next call works. With libusb-0.1 a wait ends when the read in progress returns
        (at most 3 s, or the session's timeout when shorter). Nothing happens when no
        call runs."""
        _check(lib.QLHID_Cancel(self._session()))

    def __enter__(self) -> "Module":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            warnings.warn(f"unclosed {self!r}", ResourceWarning, source=self)
            try:
                self.close()
            except Error:
                pass  # nothing left to close

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<qlhid.Module {self.info.index} {self.info.serial_number!r} {state}>"

    def _session(self) -> int:
        handle = self._handle
        if handle is None:
            raise ArgumentError(Status.ERROR_INVALID_PARAM, "the module is closed")
        return handle

    def _answer(self, call: Callable[..., int], *arguments: object) -> bytes:
        answer = _Answer()
        session = self._session()
        try:
            _interruptible(
                session, call, session, *arguments, answer.buffer, ctypes.byref(answer.length)
            )
        finally:
            data = answer.bytes()
        return data

    # Requests

    def get_config(self, config_type: int) -> str:
        """Reads a configuration: 2, 3, 4 or 6 for those, :data:`CONFIG_INFORMATION` (5) for the
        information text."""
        config_type = number(config_type, INT32, "config_type")
        return _decode(self._answer(lib.QLHID_GetConfig, config_type))

    def set_config(self, config_type: int, text: Text) -> None:
        """Writes a configuration; raises DeviceError unless the module answers "success"."""
        config_type = number(config_type, INT32, "config_type")
        request = text_argument(text, "text")
        session = self._session()
        _interruptible(session, lib.QLHID_SetConfig, session, config_type, request)

    def register_face(self, text: Text) -> str:
        """Registers a face described by ``text`` (answer within 10 s)."""
        request = text_argument(text, "text")
        return _decode(self._answer(lib.QLHID_RegisterFace, request))

    def register_palm(self, text: Text) -> str:
        """Registers a palm described by ``text`` (answer within 2 s)."""
        request = text_argument(text, "text")
        return _decode(self._answer(lib.QLHID_RegisterPalm, request))

    def merge_palm(self) -> str:
        """Merges the module's palm data (answer within 2 s)."""
        return _decode(self._answer(lib.QLHID_MergePalm))

    def snapshot(self, snapshot_type: int) -> bytes:
        """Takes a snapshot, type 0 or 1 (answer within 10 s); the answer's bytes as sent."""
        snapshot_type = number(snapshot_type, UINT32, "snapshot_type")
        return self._answer(lib.QLHID_SnapShot, snapshot_type)

    def poll_match_result(self) -> str:
        """Polls for the latest match result (answer within 1 s)."""
        return _decode(self._answer(lib.QLHID_PollMatchResult))

    def manage_module_data(self, operation: int, text: Optional[Text] = None) -> str:
        """Runs module-data operation 1 to 20, with an optional text (answer within 2 s)."""
        operation = number(operation, INT32, "operation")
        request = text_argument(text, "text", optional=True)
        return _decode(
            self._answer(lib.QLHID_ManageModuleData, operation, request)
        )

    def reboot(self, mode: int) -> None:
        """Asks the module to reboot, mode 0 or 1; returns once the module has answered."""
        mode = number(mode, UINT32, "mode")
        session = self._session()
        _interruptible(session, lib.QLHID_Reboot, session, mode)

    # Transfers

    def send_file(self, path: PathLike, progress: Optional[Progress] = None) -> None:
        """Sends a file with a file transfer (see :meth:`upgrade` for ``progress``).

        The module receives as the file's name what follows the last backslash of the
        path, at most 255 bytes.
        """
        self._send(1, path, progress)

    def upgrade(self, path: PathLike, progress: Optional[Progress] = None) -> None:
        """Installs a firmware image: sends it and follows the install to its end.

        ``progress`` is called on the calling thread with each percentage (up to a
        third for the image sent, the rest as the module installs it). When it raises,
        it is not called again, the transfer runs to its end, and its exception is then
        raised here. It must not call a method of this module (that raises
        ArgumentError, :meth:`close` included).

        Ctrl-C (KeyboardInterrupt) on the main thread cancels the transfer before its next
        frame, and is raised once the library has returned; the next call works. Requests
        on the main thread are cancelled by Ctrl-C too, within the read in progress.
        """
        self._send(0, path, progress)

    def _send(self, mode: int, path: PathLike, progress: Optional[Progress]) -> None:
        name = _file_path(path)
        raised: List[BaseException] = []

        def forward(_user: Optional[int], percent: int) -> None:
            if raised:
                return
            try:
                progress(percent)  # type: ignore[misc]
            except BaseException as error:  # noqa: B036 - handed back after the transfer
                raised.append(error)

        callback = PROGRESS_FN(forward) if progress is not None else PROGRESS_FN()
        handle = self._session()
        transfers = _transfers_here()
        transfers.append(handle)
        watched = _ctrl_c.begin(handle)  # Ctrl-C stops the transfer before its next frame
        try:
            status = lib.QLHID_SendFile(handle, mode, name, callback, None)
        finally:
            transfers.remove(handle)
            if watched:
                _ctrl_c.end()
        detail = _last_error() if status != Status.SUCCESS else ""
        if raised:
            raise raised[0]
        if status != Status.SUCCESS:
            raise error_for(status, detail)


def _decode(answer: bytes) -> str:
    # Bytes that are not UTF-8 survive as surrogates: text.encode("utf-8", "surrogateescape").
    return answer.decode("utf-8", "surrogateescape")
