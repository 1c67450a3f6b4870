"""Finding and declaring the C interface (cnsc): one prototype per function of cns_c.h."""
from __future__ import annotations

import ctypes
import os
import struct
import sys

from ctypes import POINTER, c_char_p, c_int32, c_uint8, c_uint32, c_void_p

from ._constants import MAX_FIELD, OK

_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "cns_version": (c_char_p, []),
    "cns_result_text": (c_char_p, [c_int32]),
    "cns_unblock_result_text": (c_char_p, [c_int32]),
    "cns_list_readers": (c_int32, [c_char_p, POINTER(c_uint32)]),
    "cns_open": (c_int32, [c_char_p, c_uint32, POINTER(c_void_p)]),
    "cns_wait_for_card": (c_int32, [c_char_p, c_uint32, c_char_p, POINTER(c_uint32)]),
    "cns_open_simulated": (c_int32, [c_char_p, POINTER(c_void_p)]),
    "cns_cancel_wait": (c_int32, []),
    "cns_close": (None, [c_void_p]),
    "cns_card_was_reset": (c_int32, [c_void_p, POINTER(c_int32)]),
    "cns_layout": (c_int32, [c_void_p, c_char_p, POINTER(c_uint32)]),
    "cns_verify_pin": (c_int32, [c_void_p, c_uint8, POINTER(c_uint8), c_uint32, POINTER(c_int32)]),
    "cns_read_certificate": (c_int32, [c_void_p, POINTER(c_uint8), POINTER(c_uint32)]),
    "cns_read_personal_raw": (c_int32, [c_void_p, POINTER(c_uint8), POINTER(c_uint32)]),
    "cns_read_personal": (c_int32, [c_void_p, POINTER(c_uint32)]),
    "cns_personal_field": (c_int32, [c_void_p, c_uint32, c_char_p, POINTER(c_uint32)]),
    "cns_holder_field": (c_int32, [c_void_p, c_char_p, c_char_p, POINTER(c_uint32)]),
    "cns_check_holder": (c_int32, [c_void_p, POINTER(c_uint32)]),
    "cns_check_holder_ca": (c_int32, [c_void_p, c_char_p, c_char_p, POINTER(c_uint32)]),
    "cns_pin_status": (c_int32, [c_void_p, c_uint8, POINTER(c_int32)]),
    "cns_change_pin": (c_int32, [c_void_p, c_uint8, POINTER(c_uint8), c_uint32, POINTER(c_uint8),
                                 c_uint32, POINTER(c_int32)]),
    "cns_unblock_pin": (c_int32, [c_void_p, c_uint8, POINTER(c_uint8), c_uint32,
                                  POINTER(c_uint8), c_uint32, POINTER(c_int32)]),
    "cns_holder_key": (c_int32, [c_uint32, c_char_p, POINTER(c_uint32)]),
    "cns_check_name": (c_int32, [c_uint32, c_char_p, POINTER(c_uint32)]),
}

# The date fields among the holder's keys.
DATE_KEYS = {"issue_date", "expiry_date", "birth_date"}


def _file_names() -> list[str]:
    if sys.platform == "win32":
        return ["cnsc.dll"]
    if sys.platform == "darwin":
        return ["libcnsc.1.dylib", "libcnsc.dylib"]
    return ["libcnsc.so.1", "libcnsc.so"]


def _loader() -> type[ctypes.CDLL]:
    # 32-bit Windows exports every function as __stdcall (WinSCard's WINAPI); elsewhere
    # there is one C convention.
    if sys.platform == "win32" and struct.calcsize("P") == 4:
        return ctypes.WinDLL
    return ctypes.CDLL


def _load() -> ctypes.CDLL:
    """CNS_LIBRARY if set (and nothing else then), else the library beside this package,
    else the system loader's search (LD_LIBRARY_PATH and ldconfig; on Windows the system
    folders and those of os.add_dll_directory)."""
    load = _loader()
    explicit = os.environ.get("CNS_LIBRARY")
    if explicit:
        try:
            return load(explicit)
        except OSError as e:
            raise ImportError("CNS_LIBRARY=%s cannot be loaded: %s" % (explicit, e)) from e
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _file_names():
        path = os.path.join(here, name)
        if os.path.isfile(path):
            return load(path)
    errors = []
    for name in _file_names():
        try:
            return load(name)
        except OSError as e:
            errors.append(str(e))
    import ctypes.util  # only now: importing it costs more than the rest of the search

    found = ctypes.util.find_library("cnsc")
    if found:
        return load(found)
    raise ImportError("the CNS library (%s) was not found beside %s, through CNS_LIBRARY or "
                      "by the system loader: %s" % (_file_names()[0], here, "; ".join(errors)))


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def _names(lookup: ctypes._NamedFuncPointer) -> list[str]:
    """The names cns_holder_key or cns_check_name gives, in order."""
    names: list[str] = []
    buffer = ctypes.create_string_buffer(MAX_FIELD)
    while True:
        length = c_uint32(len(buffer))
        if lookup(len(names), buffer, ctypes.byref(length)) != OK:
            return names
        names.append(buffer.value.decode("ascii"))


lib = _declare(_load())
# The keys of cns_holder_field: the record's nine named fields, and the checks, in order.
HOLDER_KEYS = _names(lib.cns_holder_key)
CHECKS = _names(lib.cns_check_name)
