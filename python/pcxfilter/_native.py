"""The C API of libpcxhost, declared for ctypes.

Calls through a CDLL release the GIL while they run, so imports on several threads
wait on the library's own lock, not on the interpreter's.
"""

import ctypes
import ctypes.util
import os

from ctypes import POINTER, c_char_p, c_double, c_int, c_size_t, c_uint, c_uint64, c_void_p

NO_FILTER_RESULT = -32768

METAFILE_PORTABLE = 1
METAFILE_PLACEABLE = 2

FORMAT_AUTO = 0

PROGRESS = ctypes.CFUNCTYPE(c_int, c_void_p, c_int)


def _library_path():
    path = os.environ.get("PCXHOST_LIBRARY")
    if path:
        return path
    try:
        from ._location import LIBRARY
    except ImportError:
        pass
    else:
        if os.path.exists(LIBRARY):
            return LIBRARY
    return ctypes.util.find_library("pcxhost") or "libpcxhost.so"


def _load():
    path = _library_path()
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(
            f"pcxfilter: cannot load the host library {path} ({error}); "
            "set PCXHOST_LIBRARY to the path of libpcxhost.so"
        ) from None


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
    "pcx_options_set_timeout": (c_int, c_void_p, c_double),
    "pcx_options_set_strict": (c_int, c_void_p, c_int),
    "pcx_options_set_exact": (c_int, c_void_p, c_int),
    "pcx_options_set_progress": (c_int, c_void_p, PROGRESS, c_void_p),
    "pcx_input_open_file": (c_int, c_char_p, _handle),
    "pcx_input_open_memory": (c_int, c_char_p, c_size_t, c_char_p, _handle),
    "pcx_input_free": (None, c_void_p),
    "pcx_input_page_count": (c_size_t, c_void_p),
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
    "pcx_picture_save": (c_int, c_void_p, c_char_p, c_int, c_void_p),
}

for _name, (_restype, *_argtypes) in _DECLARATIONS.items():
    _function = getattr(lib, _name)
    _function.restype = _restype
    _function.argtypes = _argtypes


def text(value):
    """A char* the library returned, as str (bytes that are not UTF-8 escaped)."""
    return value.decode("utf-8", "backslashreplace") if value else ""
