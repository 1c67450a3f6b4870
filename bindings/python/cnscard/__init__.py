"""The Italian national services card (CNS) from Python: PIN, certificate, personal data.

    import cnscard
    with cnscard.open() as card:              # the first reader holding a card
        card.verify_pin(pin)                  # bytes, bytearray or str
        der = card.certificate()
        fields = card.personal()
        holder = card.holder()                # the fields by name: holder.fiscal_code
        checks = card.check()                 # checks["fiscal_code_valid"].result

Every failure raises CardError (its .code is the C interface's result code, .text its
English description; cnscard.E_TIMEOUT and the others name the codes of the C header); a refused PIN raises PinError, which also tells .tries_left. Both
pickle, so they cross process boundaries (concurrent.futures, multiprocessing).
The library (libcnsc.so, cnsc.dll) is found through CNS_LIBRARY, beside this package, or
by the system loader, in that order. __version__ is the loaded library's version.

`from cnscard import *` leaves the built-in open alone: cnscard.open is not in __all__.
"""
# Annotations stay text, so that importing the package does not import typing.
from __future__ import annotations

import ctypes
import math
import os
import sys
import threading
import time
import weakref

from ctypes import byref, c_int32, c_uint8, c_uint32, c_void_p

from . import _library
from ._constants import *  # the C header's codes and sizes: E_TIMEOUT, MAX_FIELD, ...
from ._library import lib as _lib

__all__ = ["CardError", "PinError", "Holder", "Check", "PinStatus", "readers", "wait_for_card",
           "cancel_wait", "open_simulated", "Card"]

__version__: str = _lib.cns_version().decode("ascii")


# What names a reader or a file: str, bytes or a path object; and a PIN. Without typing where
# the language has unions of its own.
if sys.version_info >= (3, 10):
    Text = str | bytes | os.PathLike[str] | os.PathLike[bytes]
    Pin = str | bytes | bytearray | memoryview
else:
    import typing

    Text = typing.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
    Pin = typing.Union[str, bytes, bytearray, memoryview]


class _Record:
    """An immutable record with one slot per field: compared, hashed and pickled by its
    fields, as a frozen dataclass is."""

    __slots__: tuple[str, ...] = ()

    def __init__(self, *args: object, **kwargs: object) -> None:
        names = self.__slots__
        if len(args) > len(names):
            raise TypeError("%s takes %d fields" % (type(self).__name__, len(names)))
        values: dict[str, object] = dict(zip(names, args))
        for name, value in kwargs.items():
            if name not in names or name in values:
                raise TypeError("%s: unexpected or repeated field %r" % (type(self).__name__,
                                                                           name))
            values[name] = value
        missing = [name for name in names if name not in values]
        if missing:
            raise TypeError("%s: missing %s" % (type(self).__name__, ", ".join(missing)))
        for name in names:
            object.__setattr__(self, name, values[name])

    def _fields(self) -> tuple[object, ...]:
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("%s is immutable" % type(self).__name__)

    def __delattr__(self, name: str) -> None:
        raise AttributeError("%s is immutable" % type(self).__name__)

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        assert isinstance(other, _Record)
        return self._fields() == other._fields()

    def __hash__(self) -> int:
        return hash(self._fields())

    def __repr__(self) -> str:
        return "%s(%s)" % (type(self).__name__,
                           ", ".join("%s=%r" % (name, getattr(self, name))
                                     for name in self.__slots__))

    def __reduce__(self) -> tuple[type, tuple[object, ...]]:
        return (type(self), self._fields())


class CardError(Exception):
    """The card, the reader or the library refused: .code (int) and .text (str)."""

    code: int
    text: str

    def __init__(self, code: int) -> None:
        # args are the constructor's arguments, so that the error pickles as it is.
        super().__init__(code)
        self.code = code
        self.text = _lib.cns_result_text(code).decode("utf-8", "replace")

    def __str__(self) -> str:
        return self.text


class PinError(CardError):
    """VERIFY refused the PIN: .tries_left is how many tries remain (0: the PIN is
    blocked), or -1 when the card does not say. After unblock_pin, the PUK's tries, said
    so in .text."""

    tries_left: int

    def __init__(self, code: int, tries_left: int, puk: bool = False) -> None:
        super().__init__(code)
        self.args = (code, tries_left, puk) if puk else (code, tries_left)
        self.tries_left = tries_left
        if puk:
            self.text = _lib.cns_unblock_result_text(code).decode("utf-8", "replace")


class Holder(_Record):
    """The personal-data record's fields by name, as str (None when the record is too short
    to hold the field). issue_date, expiry_date and birth_date are in ISO form
    ("1980-01-01") when they are real calendar dates, else as the card holds them, and then
    named in not_dates. extra holds the fields after the ninth by position ("field_10":
    ...), since their meaning varies between issuers."""

    __slots__ = ("issuer", "issue_date", "expiry_date", "surname", "given_name", "birth_date",
                 "sex", "height", "fiscal_code", "extra", "not_dates")

    issuer: str | None
    issue_date: str | None
    expiry_date: str | None
    surname: str | None
    given_name: str | None
    birth_date: str | None
    sex: str | None
    height: str | None
    fiscal_code: str | None
    extra: dict[str, str]
    not_dates: tuple[str, ...]


class PinStatus(_Record):
    """A PIN's state as VERIFY without data tells it, spending no try: verified (since the
    card was last reset), else tries_left (0: blocked), or neither when the card does not
    tell (tries_left None)."""

    __slots__ = ("verified", "tries_left")
    verified: bool
    tries_left: int | None


class Check(_Record):
    """One check of the holder's data: result "passed", "failed" or "not applicable", and
    detail, why, in English."""

    __slots__ = ("result", "detail")

    result: str
    detail: str


def _c_text(value: Text | None, what: str) -> bytes | None:
    """A str, bytes or path as the C string the library takes (None stays NULL)."""
    if value is None:
        return None
    data = os.fsencode(value)
    if b"\0" in data:
        raise ValueError("%s holds a NUL character" % what)
    return data


def _check(code: int) -> None:
    if code != OK:
        raise CardError(code)


def readers() -> list[str]:
    """The names of the PC/SC readers (holding a card or not), as a list of str."""
    for _ in range(5):  # a reader plugged in between the size query and the read: ask again
        length = c_uint32(0)
        code = _lib.cns_list_readers(None, byref(length))
        if code != E_BUFFER_TOO_SMALL:
            _check(code)
        buffer = ctypes.create_string_buffer(length.value)
        code = _lib.cns_list_readers(buffer, byref(length))
        if code == E_BUFFER_TOO_SMALL:
            continue
        _check(code)
        names = ctypes.string_at(buffer, length.value).split(b"\0")
        return [os.fsdecode(name) for name in names if name]
    raise CardError(E_BUFFER_TOO_SMALL)


# How long one call into the library waits at most, so that Ctrl-C ends a long wait soon.
_WAIT_STEP_MS = 1000


def _seconds(timeout: object) -> float:
    """A time-out in seconds as the library can take it in milliseconds."""
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError("timeout must be a number of seconds")
    if not 0 <= timeout <= 0xFFFFFFFF / 1000:
        raise ValueError("timeout must lie between 0 and %d seconds" % (0xFFFFFFFF // 1000))
    return timeout


def wait_for_card(reader: Text | None = None,
                  timeout: float | None = None) -> str | None:
    """Waits for a card in a PC/SC reader and returns that reader's full name, or None when
    no card came within timeout seconds (None: no limit).

    reader: None or "" for any reader, else the exact name or a part of it that fits one
    reader only (which may be plugged in later). A card already there counts. The wait goes
    on while no reader is plugged in and while the PC/SC service is away; Ctrl-C ends it
    within about a second (KeyboardInterrupt), and cancel_wait() from another thread at once
    (CardError E_CANCELLED).
    """
    deadline = None if timeout is None else time.monotonic() + _seconds(timeout)
    name = _c_text(reader, "reader")
    buffer = ctypes.create_string_buffer(128)
    cancels = _cancels
    while True:
        # A cancel between two steps reaches no wait in the library: it ends this one here.
        if _cancels != cancels:
            raise CardError(E_CANCELLED)
        step = _WAIT_STEP_MS
        if deadline is not None:
            left = math.ceil((deadline - time.monotonic()) * 1000)
            step = max(0, min(step, left))
        length = c_uint32(len(buffer))
        code = _lib.cns_wait_for_card(name, step, buffer, byref(length))
        if code == OK:
            return os.fsdecode(ctypes.string_at(buffer, length.value - 1))
        if code == E_BUFFER_TOO_SMALL:
            buffer = ctypes.create_string_buffer(length.value)  # the card stays: at once
            continue
        if code != E_TIMEOUT:
            raise CardError(code)
        if deadline is not None and time.monotonic() >= deadline:
            return None


# How many times cancel_wait ran: a wait that sees it change was cancelled.
_cancels = 0


def cancel_wait() -> None:
    """Ends, from any thread, every wait_for_card and every open waiting for a card under way
    in this process: they raise CardError with code -2146435070 (0x80100002,
    SCARD_E_CANCELLED). A wait that starts afterwards waits as usual."""
    global _cancels
    _cancels += 1
    _lib.cns_cancel_wait()


def open(reader: Text | None = None, timeout: float = 5.0) -> "Card":
    """Opens the card in a PC/SC reader, shared with other programs.

    reader: None or "" for the first reader holding a card, else the exact name or a part
    of it that fits one reader only. timeout: seconds to wait for a card (0: it must be
    there); the wait cannot be interrupted with Ctrl-C before it ends, cancel_wait() from
    another thread ends it.
    """
    milliseconds = int(round(_seconds(timeout) * 1000))
    name = _c_text(reader, "reader")
    handle = c_void_p()
    _check(_lib.cns_open(name, milliseconds, byref(handle)))
    return Card(handle)


def open_simulated(path: Text | None = None) -> "Card":
    """Opens a simulated card in this process: the built-in demo card (path None), or the
    card described by the file at path."""
    handle = c_void_p()
    _check(_lib.cns_open_simulated(_c_text(path, "path"), byref(handle)))
    return Card(handle)


def _pin_buffer(pin: Pin) -> "ctypes.Array[c_uint8]":
    """The PIN's bytes in a ctypes buffer of its own, for the caller to wipe.

    A str is encoded character by character (UTF-8), so no bytes object holding the whole
    PIN is made; the str itself cannot be wiped (Python strings are immutable): pass a
    bytearray, and clear it afterwards, to leave no copy behind.
    """
    if isinstance(pin, str):
        parts = [c.encode("utf-8") for c in pin]
        buffer = (c_uint8 * sum(len(p) for p in parts))()
        at = 0
        for p in parts:
            for byte in p:
                buffer[at] = byte
                at += 1
        return buffer
    if isinstance(pin, (bytes, bytearray, memoryview)):
        return (c_uint8 * memoryview(pin).nbytes).from_buffer_copy(pin)
    raise TypeError("pin must be str, bytes or bytearray, not %s" % type(pin).__name__)


def _reference(ref: int) -> int:
    """A PIN reference, checked: an int from 0 to 255."""
    if isinstance(ref, bool) or not isinstance(ref, int):
        raise TypeError("ref must be an int")
    if not 0 <= ref <= 255:
        raise ValueError("ref must lie between 0 and 255")
    return ref


def _close_handle(handle: c_void_p, owner: int) -> None:
    # A forked child holds a copy of its parent's handle: closing it there would reset the
    # parent's card under it.
    if os.getpid() == owner:
        _lib.cns_close(handle)


class Card:
    """An open card. Use it in a with block, or call close(): closing resets the card if a
    PIN was presented, so no card stays verified behind the program. A card the program
    drops unclosed is closed when it is collected, or at the latest when the interpreter
    exits (os._exit, a crash or a kill skip that). One thread at a time runs an operation on
    a card (others wait); use one card per thread to work in parallel."""

    def __init__(self, handle: c_void_p) -> None:
        self._handle = handle
        self._lock = threading.Lock()
        # Runs once: at close(), when the card is collected, or at interpreter exit (while
        # the library is still loaded, unlike a __del__ run from the module teardown).
        self._closer = weakref.finalize(self, _close_handle, handle, os.getpid())

    def __enter__(self) -> "Card":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Closes the card; closing it again does nothing."""
        with self._lock:
            self._closer()

    def was_reset(self) -> bool:
        """Whether another program reset the card since it was opened or since the last
        was_reset(); reading clears it. A PIN presented before is then no longer verified:
        present it again before what needs it. The operation the reset cut was redone, so
        its result stands, which is why a reset is told here and not raised."""
        flag = c_int32(0)
        with self._lock:
            _check(_lib.cns_card_was_reset(self._open_handle(), byref(flag)))
        return flag.value != 0

    @property
    def layout(self) -> str:
        """The layout of the card's files that the reads found: "classic", "application",
        or "" before a read of the certificate or the personal data found one."""
        buffer = ctypes.create_string_buffer(32)
        length = c_uint32(len(buffer))
        with self._lock:
            _check(_lib.cns_layout(self._open_handle(), buffer, byref(length)))
        return buffer.value.decode("ascii")

    def _open_handle(self) -> c_void_p:
        if not self._closer.alive:  # closed, also by the exit's finalizers
            raise ValueError("the card is closed")
        return self._handle

    def verify_pin(self, pin: Pin, ref: int = 1) -> None:
        """Presents a PIN (str, bytes or bytearray) for PIN reference ref (0 to 255).

        Raises PinError when the card refuses it (63Cx: .tries_left is x; 6983: blocked,
        .tries_left 0), CardError otherwise. The package's copy of the PIN is wiped after
        the call; a str PIN stays in memory as long as Python keeps the str (see
        _pin_buffer), so prefer a bytearray the caller clears.
        """
        reference = _reference(ref)
        buffer = _pin_buffer(pin)
        try:
            tries = c_int32(-1)
            with self._lock:
                code = _lib.cns_verify_pin(self._open_handle(), reference, buffer, len(buffer),
                                           byref(tries))
        finally:
            ctypes.memset(buffer, 0, len(buffer))
        if code == OK:
            return
        if tries.value >= 0:  # a wrong PIN with its count, or a blocked one
            raise PinError(code, tries.value)
        raise CardError(code)

    def pin_status(self, ref: int = 1) -> PinStatus:
        """Asks the card for PIN ref's state without spending a try (VERIFY without data)."""
        tries = c_int32(-1)
        with self._lock:
            _check(_lib.cns_pin_status(self._open_handle(), _reference(ref), byref(tries)))
        if tries.value == PIN_VERIFIED:
            return PinStatus(True, None)
        return PinStatus(False, tries.value if tries.value >= 0 else None)

    def change_pin(self, old: Pin, new: Pin, ref: int = 1) -> None:
        """Changes PIN ref from old to new (each 4 to 8 bytes; str, bytes or bytearray).

        Raises PinError for a wrong old PIN (.tries_left the tries left, 0: blocked),
        CardError otherwise (a PIN outside 4 to 8 bytes: the invalid-argument code, nothing
        sent). The package's copies are wiped after the call, as verify_pin's.
        """
        self._secrets(_lib.cns_change_pin, ref, old, new, False)

    def unblock_pin(self, puk: Pin, new: Pin | None = None, ref: int = 1) -> None:
        """Unblocks PIN ref with its PUK and sets it to new; with new None, gives the PIN
        its tries back and keeps it. Each 4 to 8 bytes.

        Raises PinError for a wrong PUK (.tries_left the PUK's tries left; 0: the PUK is
        blocked and the card can no longer be unblocked), CardError otherwise.
        """
        self._secrets(_lib.cns_unblock_pin, ref, puk, new, True)

    def _secrets(self, function: ctypes._NamedFuncPointer, ref: int, first: Pin,
                 second: Pin | None, puk: bool) -> None:
        reference = _reference(ref)
        one = _pin_buffer(first)
        two = _pin_buffer(second) if second is not None else None
        try:
            tries = c_int32(-1)
            with self._lock:
                code = function(self._open_handle(), reference, one, len(one), two,
                                len(two) if two is not None else 0, byref(tries))
        finally:
            for buffer in (one, two):
                if buffer is not None:
                    ctypes.memset(buffer, 0, len(buffer))
        if code == OK:
            return
        if (code & 0xFFF0) == 0x63C0 or code == SW_PIN_BLOCKED:
            raise PinError(code, tries.value, puk)
        raise CardError(code)

    def _read(self, function: ctypes._NamedFuncPointer, size: int) -> bytes:
        buffer = (c_uint8 * size)()
        length = c_uint32(size)
        with self._lock:
            code = function(self._open_handle(), buffer, byref(length))
        _check(code)
        return ctypes.string_at(buffer, length.value)

    def certificate(self) -> bytes:
        """The certificate's DER bytes."""
        return self._read(_lib.cns_read_certificate, MAX_CERTIFICATE)

    def personal_raw(self) -> bytes:
        """The personal-data record's bytes as stored on the card."""
        return self._read(_lib.cns_read_personal_raw, MAX_PERSONAL_RAW)

    def personal(self) -> list[str]:
        """The personal-data record split into its fields, in record order, as str: each
        byte one character (Latin-1), so that any record reads."""
        count = c_uint32(0)
        fields = []
        buffer = ctypes.create_string_buffer(MAX_FIELD)
        with self._lock:
            handle = self._open_handle()
            _check(_lib.cns_read_personal(handle, byref(count)))
            for index in range(count.value):
                length = c_uint32(len(buffer))
                _check(_lib.cns_personal_field(handle, index, buffer, byref(length)))
                fields.append(ctypes.string_at(buffer, length.value - 1).decode("latin-1"))
        return fields

    def _holder_text(self, handle: c_void_p, key: str,
                     buffer: "ctypes.Array[ctypes.c_char]") -> str:
        """One key of cns_holder_field, as str (Latin-1: each byte a character)."""
        for _ in range(2):  # a text longer than the buffer: once more with the size needed
            length = c_uint32(len(buffer))
            code = _lib.cns_holder_field(handle, key.encode("ascii"), buffer, byref(length))
            if code != E_BUFFER_TOO_SMALL:
                _check(code)
                return ctypes.string_at(buffer, length.value - 1).decode("latin-1")
            buffer = ctypes.create_string_buffer(length.value)
        raise CardError(E_BUFFER_TOO_SMALL)

    def holder(self) -> Holder:
        """Reads the personal-data record and gives its fields by name, as a Holder."""
        count = c_uint32(0)
        buffer = ctypes.create_string_buffer(MAX_FIELD)
        with self._lock:
            handle = self._open_handle()
            _check(_lib.cns_read_personal(handle, byref(count)))
            named = {}
            not_dates = []
            for index, key in enumerate(_library.HOLDER_KEYS[: count.value]):
                named[key] = self._holder_text(handle, key, buffer)
                length = c_uint32(len(buffer))
                _check(_lib.cns_personal_field(handle, index, buffer, byref(length)))
                as_stored = ctypes.string_at(buffer, length.value - 1).decode("latin-1")
                # A real date comes back in ISO form, never as the card's DDMMYYYY text.
                if key in _library.DATE_KEYS and as_stored and named[key] == as_stored:
                    not_dates.append(key)
            extra = {}
            for number in range(len(_library.HOLDER_KEYS) + 1, count.value + 1):
                key = "field_%d" % number
                extra[key] = self._holder_text(handle, key, buffer)
        return Holder(**{key: named.get(key) for key in _library.HOLDER_KEYS}, extra=extra,
                      not_dates=tuple(not_dates))

    def check(self, ca: Text | None = None,
              crl: Text | list[Text] | tuple[Text, ...] | None = None) -> dict[str, Check]:
        """Reads the personal-data record and the certificate and checks the holder's data:
        a dict from each check's name (fiscal_code_valid, birth_date_matches_fiscal_code,
        sex_matches_fiscal_code, fiscal_code_matches_certificate, card_valid_now,
        certificate_valid_now, certificate_chain_valid) to its Check, in that order.

        ca, the issuers trusted (a PEM or DER file, or a folder of them), and crl, a CRL
        file or a list of them, judge certificate_chain_valid (without ca: not applicable).
        A file that cannot be read raises CardError before the card is read.
        """
        crls: list[Text] = []
        if crl is not None:
            crls = [crl] if isinstance(crl, (str, bytes, os.PathLike)) else list(crl)
            if ca is None:
                raise ValueError("crl needs ca: a CRL is checked along the chain to a root")
        ca_path = _c_text(ca, "ca")
        crl_list = b"".join((_c_text(path, "crl") or b"") + b"\0" for path in crls) + b"\0"
        count = c_uint32(0)
        failed = c_uint32(0)
        buffer = ctypes.create_string_buffer(MAX_FIELD)
        with self._lock:
            handle = self._open_handle()
            _check(_lib.cns_read_personal(handle, byref(count)))
            if ca_path is None:
                _check(_lib.cns_check_holder(handle, byref(failed)))
            else:
                _check(_lib.cns_check_holder_ca(handle, ca_path, crl_list, byref(failed)))
            return {name: Check(self._holder_text(handle, name, buffer),
                                self._holder_text(handle, name + ".detail", buffer))
                    for name in _library.CHECKS}
