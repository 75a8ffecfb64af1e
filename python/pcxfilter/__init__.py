"""PCX and DCX pictures imported through the filter.

    import pcxfilter
    picture = pcxfilter.open("scan.pcx")
    picture.save("scan.png")

A thin layer over libpcxhost's C API: `open` imports a picture, `pages` the pages
of a DCX file; a `Picture` gives its pixels without a copy (`numpy.asarray(picture)`,
or `picture.pixels` for any reader of buffers such as `PIL.Image.frombuffer`), its
metafile's bytes, and files in the formats the library writes. Failures raise an
`Error` subclass named after the library's status, with the filter's result code.
"""

import collections.abc
import ctypes
import os
import threading

from ctypes import byref, c_int, c_size_t, c_void_p

from . import _native
from ._native import lib

__all__ = [
    "FORMATS",
    "Error",
    "Pages",
    "Picture",
    "open",
    "pages",
    "version",
]

FORMATS = ("wmf", "png", "bmp", "ppm", "tiff", "pdf")

_METAFILE_KINDS = {
    "portable": _native.METAFILE_PORTABLE,
    "exact": 0,
    "placeable": _native.METAFILE_PORTABLE | _native.METAFILE_PLACEABLE,
}


def version():
    """The host library's version, "MAJOR.MINOR.PATCH"."""
    return _native.text(lib.pcx_version())


# ---- Errors -------------------------------------------------------------------


class Error(Exception):
    """A call of the library failed.

    `status` is the library's status (enum pcx_status), `result` the filter's
    result code of a failed import (5301, 5309, 5310, 5311, 5315 or -1; None when
    the filter was not called or the call was not an import).
    """

    status = None

    def __init__(self, message, result=None):
        super().__init__(message)
        self.message = message
        self.result = result


class ArgumentError(Error, ValueError):
    status = 1


class NoMemoryError(Error, MemoryError):
    status = 2


class ModuleError(Error):
    status = 3


class OpenError(Error, OSError):
    status = 4


class EmptyError(Error):
    status = 5


class ChangedError(Error):
    status = 6


class NotPCXError(Error):
    status = 7


class DCXError(Error):
    status = 8


class PageError(Error, IndexError):
    status = 9


class TooLargeError(Error):
    status = 10


class BudgetError(Error):
    status = 11


class FilterError(Error):
    status = 12


class CancelledError(Error):
    status = 13


class TimedOutError(CancelledError, TimeoutError):
    status = 14


class TruncatedError(Error):
    status = 15


class FormatError(Error, ValueError):
    status = 16


class WriteError(Error, OSError):
    status = 17


class MetafileError(Error):
    status = 18


class RenderError(Error):
    status = 19


_ERRORS = {
    cls.status: cls
    for cls in (
        ArgumentError,
        NoMemoryError,
        ModuleError,
        OpenError,
        EmptyError,
        ChangedError,
        NotPCXError,
        DCXError,
        PageError,
        TooLargeError,
        BudgetError,
        FilterError,
        CancelledError,
        TimedOutError,
        TruncatedError,
        FormatError,
        WriteError,
        MetafileError,
        RenderError,
    )
}
__all__ += [cls.__name__ for cls in _ERRORS.values()]


def _check(status, imported=False):
    if status == 0:
        return
    message = _native.text(lib.pcx_last_message()) or _native.text(lib.pcx_strerror(status))
    result = lib.pcx_last_filter_result() if imported else _native.NO_FILTER_RESULT
    raise _ERRORS.get(status, Error)(
        message, None if result == _native.NO_FILTER_RESULT else result
    )


# ---- The filter, options and progress -----------------------------------------

_filter = None
_filter_lock = threading.Lock()
_thread = threading.local()


def _not_in_callback():
    # The library's lock is held while a callback runs: a call back into it from
    # there would wait on that lock for ever.
    if getattr(_thread, "in_callback", False):
        raise RuntimeError("pcxfilter: a progress callback cannot call pcxfilter")


def _the_filter():
    global _filter
    with _filter_lock:
        if _filter is None:
            handle = c_void_p()
            _check(lib.pcx_filter_open(None, byref(handle)))
            _filter = handle
    return _filter


class _Progress:
    """Calls `callback(percent)`; a true result or an exception cancels the import,
    and the exception is raised again once the import has ended."""

    def __init__(self, callback):
        self.callback = callback
        self.cancelled = False
        self.error = None
        self.function = _native.PROGRESS(self._call)

    def _call(self, _context, percent):
        if self.cancelled:
            return 1
        _thread.in_callback = True
        try:
            self.cancelled = bool(self.callback(percent))
        except BaseException as error:  # noqa: B036 (KeyboardInterrupt cancels too)
            self.error = error
            self.cancelled = True
        finally:
            _thread.in_callback = False
        return 1 if self.cancelled else 0


class _Options:
    def __init__(self, **settings):
        self.handle = c_void_p()
        _check(lib.pcx_options_new(byref(self.handle)))
        self.progress = None
        try:
            self._apply(**settings)
        except BaseException:
            self.close()
            raise

    def _apply(
        self,
        reduce=1,
        invert=False,
        screen_depth=24,
        max_pixels=None,
        timeout=None,
        strict=False,
        exact=False,
        progress=None,
    ):
        h = self.handle
        _check(lib.pcx_options_set_reduce(h, int(reduce)))
        _check(lib.pcx_options_set_invert(h, bool(invert)))
        _check(lib.pcx_options_set_screen_depth(h, int(screen_depth)))
        if max_pixels is not None:
            if max_pixels < 0:
                raise ArgumentError(f"max_pixels must not be negative: {max_pixels}")
            _check(lib.pcx_options_set_max_pixels(h, int(max_pixels)))
        if timeout is not None:
            _check(lib.pcx_options_set_timeout(h, float(timeout)))
        _check(lib.pcx_options_set_strict(h, bool(strict)))
        _check(lib.pcx_options_set_exact(h, bool(exact)))
        if progress is not None:
            self.progress = _Progress(progress)
            _check(lib.pcx_options_set_progress(h, self.progress.function, None))

    def close(self):
        lib.pcx_options_free(self.handle)
        self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *_exception):
        self.close()


# ---- Inputs and imports -------------------------------------------------------


class _Input:
    """A path (str or os.PathLike) or the bytes of a file (any bytes-like object)."""

    def __init__(self, source):
        self.handle = c_void_p()
        if isinstance(source, (str, os.PathLike)):
            _check(lib.pcx_input_open_file(os.fsencode(source), byref(self.handle)))
            return
        if isinstance(source, bytes):
            data = source
        else:
            try:
                data = memoryview(source).tobytes()
            except TypeError:
                kind = type(source).__name__
                raise TypeError(f"pcxfilter: a path or a file's bytes, not {kind}") from None
        _check(lib.pcx_input_open_memory(data, len(data), None, byref(self.handle)))

    def __del__(self, _free=lib.pcx_input_free):
        if self.handle:
            _free(self.handle)

    def page_count(self):
        return lib.pcx_input_page_count(self.handle)


def _import(source_input, page, settings):
    _not_in_callback()
    handle = c_void_p()
    with _Options(**settings) as options:
        status = lib.pcx_import(
            _the_filter(), source_input.handle, page, options.handle, byref(handle)
        )
        progress = options.progress
        if progress is not None and progress.error is not None:
            lib.pcx_picture_free(handle)
            raise progress.error
        _check(status, imported=True)
    return Picture._from_handle(handle)


def open(
    source,
    reduce=1,
    invert=False,
    screen_depth=24,
    page=None,
    *,
    progress=None,
    max_pixels=None,
    timeout=None,
    strict=False,
):
    """Imports a PCX file, or a page of a DCX file (the first when `page` is None).

    `source`: a path (str or os.PathLike) or the file's bytes (bytes, bytearray,
    memoryview). `reduce` 1, 2, 4 or 8; `invert` the filter's inversion;
    `screen_depth` the bits of the screen the filter is shown (24: true colour, 8
    or less: the 256-colour behaviour). `page` counts from 1. `progress(percent)`
    is called as the filter's progress bar moves, with the percentages the filter
    reports, 1 to 99 (never 0 or 100); a true result cancels
    (CancelledError), an exception cancels and is raised. `max_pixels` bounds the
    picture (default 100,000,000), `timeout` cancels after so many seconds
    (TimedOutError), `strict` refuses a file that ends before its picture does.
    """
    source_input = _Input(source)
    if page is None:
        page = 1 if source_input.page_count() else 0
    elif not isinstance(page, int) or page < 0:
        raise ArgumentError(f"page must be a page number from 1: {page!r}")
    settings = dict(
        reduce=reduce,
        invert=invert,
        screen_depth=screen_depth,
        progress=progress,
        max_pixels=max_pixels,
        timeout=timeout,
        strict=strict,
    )
    return _import(source_input, page, settings)


class Pages(collections.abc.Sequence):
    """The pages of a DCX file, each imported when it is asked for; a PCX file has
    one page, its picture."""

    def __init__(self, source, **settings):
        _not_in_callback()
        self._input = _Input(source)
        self._count = self._input.page_count()
        self._settings = settings

    def __len__(self):
        return self._count or 1

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError(f"page index {index} out of range")
        return _import(self._input, index + 1 if self._count else 0, self._settings)


def pages(
    source,
    reduce=1,
    invert=False,
    screen_depth=24,
    *,
    progress=None,
    max_pixels=None,
    timeout=None,
    strict=False,
):
    """The pages of a DCX file (or the one picture of a PCX file), as a sequence of
    pictures imported when indexed; the options are those of `open`."""
    return Pages(
        source,
        reduce=reduce,
        invert=invert,
        screen_depth=screen_depth,
        progress=progress,
        max_pixels=max_pixels,
        timeout=timeout,
        strict=strict,
    )


# ---- Pictures -----------------------------------------------------------------

_BLACK_AND_WHITE = b"\x00\x00\x00\xff\xff\xff"


class Picture:
    """An imported picture: the filter's metafile and the pixels it plays to.

    `mode` is "1" (black and white: one byte a pixel, 0 black and 1 white), "P"
    (one palette index a pixel, `palette` the colours as RGB triples) or "RGB"
    (three bytes a pixel). Rows are `stride` bytes apart, top-down.
    """

    __slots__ = (
        "_handle",
        "width",
        "height",
        "units_per_inch",
        "colour_source",
        "warning",
        "mode",
        "palette",
        "stride",
        "_address",
        "__weakref__",
    )

    def __init__(self):
        raise TypeError("pictures come from pcxfilter.open and pcxfilter.pages")

    @classmethod
    def _from_handle(cls, handle):
        self = object.__new__(cls)
        self._handle = handle
        self.width = lib.pcx_picture_width(handle)
        self.height = lib.pcx_picture_height(handle)
        self.units_per_inch = lib.pcx_picture_units_per_inch(handle)
        self.colour_source = _native.text(lib.pcx_picture_colour_source(handle))
        self.warning = _native.text(lib.pcx_picture_warning(handle))
        self._play()
        return self

    def __del__(self, _free=lib.pcx_picture_free):
        handle = getattr(self, "_handle", None)
        if handle:
            _free(handle)

    def _play(self):
        palette, count, indices, stride = c_void_p(), c_int(), c_void_p(), c_size_t()
        status = lib.pcx_picture_indexed(
            self._handle, byref(palette), byref(count), byref(indices), byref(stride)
        )
        if status == FormatError.status:
            _check(lib.pcx_picture_rgb(self._handle, byref(indices), byref(stride)))
            self.mode, self.palette = "RGB", None
        else:
            _check(status)
            self.palette = ctypes.string_at(palette, 3 * count.value)
            self.mode = "1" if self.palette == _BLACK_AND_WHITE else "P"
        self._address = indices.value or 0
        self.stride = stride.value

    @property
    def size(self):
        return (self.width, self.height)

    @property
    def _channels(self):
        return 3 if self.mode == "RGB" else 1

    @property
    def pixels(self):
        """The pixels as a read-only memoryview of the library's memory: shaped
        (height, width) or (height, width, 3) when rows follow one another without
        a gap, else flat with rows `stride` bytes apart. `PIL.Image.frombuffer`
        maps "1" and "P" pictures onto it ("P" or "L" raw mode, the stride, 1);
        Pillow's decoders, which its true-colour images need, take
        `pixels.tobytes()`."""
        row = self.width * self._channels
        length = self.stride * (self.height - 1) + row if self.height and self.width else 0
        if length == 0:
            return memoryview(b"")
        array = (ctypes.c_ubyte * length).from_address(self._address)
        array._picture = self  # the memory is the picture's: keep it alive with the view
        view = memoryview(array).toreadonly()
        if self.stride != row:
            return view
        shape = (self.height, self.width, 3) if self._channels == 3 else (self.height, self.width)
        return view.cast("B", shape)

    @property
    def __array_interface__(self):
        channels = self._channels
        shape = (self.height, self.width) + ((3,) if channels == 3 else ())
        strides = (self.stride, channels) + ((1,) if channels == 3 else ())
        return {
            "version": 3,
            "shape": shape,
            "typestr": "|u1",
            "data": (self._address, True),
            "strides": strides,
        }

    def metafile(self, kind="portable"):
        """The metafile's bytes: "portable" (palette colours resolved, inversion
        applied), "exact" (the filter's records byte for byte), or "placeable" (the
        portable records after the 22-byte header that .wmf files hold)."""
        _not_in_callback()
        try:
            flags = _METAFILE_KINDS[kind]
        except KeyError:
            raise ArgumentError(
                f"metafile kind must be one of {', '.join(_METAFILE_KINDS)}: {kind!r}"
            ) from None
        data, size = c_void_p(), c_size_t()
        _check(lib.pcx_picture_metafile(self._handle, flags, byref(data), byref(size)))
        try:
            return ctypes.string_at(data, size.value)
        finally:
            lib.pcx_buffer_free(data)

    def save(self, path, format=None, *, exact=False):
        """Writes the picture to `path` in `format` (one of FORMATS; None: from the
        path's extension). A failure leaves no partial file. `exact` keeps the
        filter's records in a .wmf file."""
        _not_in_callback()
        code = _native.FORMAT_AUTO
        if format is not None:
            code = lib.pcx_format_from_name(str(format).encode())
            if code == _native.FORMAT_AUTO:
                raise FormatError(f"unknown output format {format!r}: one of {', '.join(FORMATS)}")
        with _Options(exact=exact) as options:
            _check(lib.pcx_picture_save(self._handle, os.fsencode(path), code, options.handle))

    def __repr__(self):
        return f"<pcxfilter.Picture {self.width}x{self.height} {self.mode}>"
