"""The C API of libpcxhost, declared for ctypes.

Calls that import, decode, open or write release the GIL while they run (through a
CDLL). The quick ones (getters, options, frees) keep it (through a PyDLL of the same
library): giving the GIL up and taking it back costs more than they do, and with many
threads each taking back waits for the others.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from ctypes import POINTER, c_char_p, c_double, c_int, c_size_t, c_uint, c_uint64, c_void_p
from typing import List

NO_FILTER_RESULT = -32768

METAFILE_PORTABLE = 1
METAFILE_PLACEABLE = 2

FORMAT_AUTO = 0

PROGRESS = ctypes.CFUNCTYPE(c_int, c_void_p, c_int)

# The library's name as the dynamic linker knows it.
SONAME = "libpcxhost.so.1"


def _candidates() -> List[str]:
    """Where the library may be, in order: PCXHOST_LIBRARY, the place recorded when
    the package was installed, then the dynamic linker's search."""
    found = []
    if os.environ.get("PCXHOST_LIBRARY"):
        found.append(os.environ["PCXHOST_LIBRARY"])
    try:
        from ._build import LIBRARY  # type: ignore[import-not-found]
    except ImportError:
        pass
    else:
        if LIBRARY:
            found.append(LIBRARY)
    found += [ctypes.util.find_library("pcxhost") or SONAME]
    return found


def _load() -> ctypes.CDLL:
    errors = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            errors.append(str(error))
    raise ImportError(
        "pcxfilter: cannot load the host library libpcxhost ("
        + "; ".join(errors)
        + "): install pcxfilter's library, or set PCXHOST_LIBRARY to its path"
    )


lib = _load()

_handle = POINTER(c_void_p)
_DECLARATIONS = {
    "pcx_version": (c_char_p,),
    "pcx_strerror": (c_char_p, c_int),
    "pcx_last_message": (c_char_p,),
    "pcx_last_filter_result": (c_int,),
    "pcx_filter_open": (c_int, c_char_p, _handle),
    "pcx_filter_close": (None, c_void_p),
    "pcx_options_new": (c_int, _handle),
    "pcx_options_free": (None, c_void_p),
    "pcx_options_set_reduce": (c_int, c_void_p, c_int),
    "pcx_options_set_invert": (c_int, c_void_p, c_int),
    "pcx_options_set_screen_depth": (c_int, c_void_p, c_int),
    "pcx_options_set_max_pixels": (c_int, c_void_p, c_uint64),
    "pcx_options_set_work_budget": (c_int, c_void_p, c_uint64),
    "pcx_options_set_timeout": (c_int, c_void_p, c_double),
    "pcx_options_set_strict": (c_int, c_void_p, c_int),
    "pcx_options_set_exact": (c_int, c_void_p, c_int),
    "pcx_options_set_progress": (c_int, c_void_p, PROGRESS, c_void_p),
    "pcx_input_open_file": (c_int, c_char_p, _handle),
    "pcx_input_open_memory": (c_int, c_void_p, c_size_t, c_char_p, _handle),
    "pcx_input_free": (None, c_void_p),
    "pcx_input_page_count": (c_size_t, c_void_p),
    "pcx_input_picture_size": (c_int, c_void_p, c_size_t, c_int, POINTER(c_uint64), POINTER(c_uint64)),
    "pcx_input_page_name": (c_char_p, c_void_p, c_size_t),
    "pcx_import": (c_int, c_void_p, c_void_p, c_size_t, c_void_p, _handle),
    "pcx_picture_free": (None, c_void_p),
    "pcx_picture_width": (c_int, c_void_p),
    "pcx_picture_height": (c_int, c_void_p),
    "pcx_picture_units_per_inch": (c_uint, c_void_p),
    "pcx_picture_colour_source": (c_char_p, c_void_p),
    "pcx_picture_warning": (c_char_p, c_void_p),
    "pcx_picture_metafile": (c_int, c_void_p, c_uint, _handle, POINTER(c_size_t)),
    "pcx_buffer_free": (None, c_void_p),
    "pcx_picture_rgb": (c_int, c_void_p, _handle, POINTER(c_size_t)),
    "pcx_picture_indexed": (
        c_int,
        c_void_p,
        _handle,
        POINTER(c_int),
        _handle,
        POINTER(c_size_t),
    ),
    "pcx_format_from_name": (c_int, c_char_p),
    "pcx_format_extension": (c_char_p, c_int),
    "pcx_picture_save": (c_int, c_void_p, c_char_p, c_int, c_void_p),
    "pcx_picture_encode": (c_int, c_void_p, c_int, c_void_p, _handle, POINTER(c_size_t)),
    "pcx_pageset_open": (c_int, c_char_p, c_int, c_void_p, _handle),
    "pcx_pageset_open_fd": (c_int, c_int, c_int, c_void_p, _handle),
    "pcx_pageset_add": (c_int, c_void_p, c_void_p),
    "pcx_pageset_close": (c_int, c_void_p),
    "pcx_pageset_discard": (None, c_void_p),
}

_QUICK = {
    "pcx_version",
    "pcx_strerror",
    "pcx_last_message",
    "pcx_last_filter_result",
    "pcx_options_new",
    "pcx_options_free",
    "pcx_options_set_reduce",
    "pcx_options_set_invert",
    "pcx_options_set_screen_depth",
    "pcx_options_set_max_pixels",
    "pcx_options_set_work_budget",
    "pcx_options_set_timeout",
    "pcx_options_set_strict",
    "pcx_options_set_exact",
    "pcx_options_set_progress",
    "pcx_input_free",
    "pcx_input_page_count",
    "pcx_input_picture_size",
    "pcx_input_page_name",
    "pcx_picture_free",
    "pcx_picture_width",
    "pcx_picture_height",
    "pcx_picture_units_per_inch",
    "pcx_picture_colour_source",
    "pcx_picture_warning",
    "pcx_buffer_free",
    "pcx_format_from_name",
    "pcx_format_extension",
}
# Calls that are quick for small pictures only: `held` has them keeping the GIL.
_QUICK_WHEN_SMALL = {"pcx_picture_indexed", "pcx_picture_rgb"}
held = ctypes.PyDLL(lib._name, handle=lib._handle)

for _name, (_restype, *_argtypes) in _DECLARATIONS.items():
    _functions = [getattr(held if _name in _QUICK else lib, _name)]
    if _name in _QUICK_WHEN_SMALL:
        _functions.append(getattr(held, _name))
    for _function in _functions:
        _function.restype = _restype
        _function.argtypes = _argtypes
    setattr(lib, _name, _functions[0])


def text(value: bytes | None) -> str:
    """A char* the library returned, as str (bytes that are not UTF-8 escaped)."""
    return value.decode("utf-8", "backslashreplace") if value else ""
