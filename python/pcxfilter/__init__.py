"""PCX and DCX pictures imported through the PCX filter.

    import numpy, pcxfilter
    with pcxfilter.open("scan.pcx") as picture:
        print(picture.size, picture.mode)
        picture.save("scan.png")
        pixels = numpy.asarray(picture)

open(fp) imports a picture from a path, bytes or a binary file; pages(fp) gives
the pages of a DCX file, each imported once. A Picture plays the filter's
metafile to pixels when they are first asked for, and gives them without a copy
(numpy.asarray(picture), picture.pixels, picture.to_pil()), its metafile's bytes,
and files in the formats the library writes (save, to a path or a binary file).

Errors are pcxfilter.Error subclasses, one for each failure of the library, with
the filter's result code: NotPCXError for a file that is not a PCX file,
TooLargeError, CancelledError, ... (help(pcxfilter.errors) lists them by group).
Those of the system are Python's own as well: a missing file raises an error that
is both pcxfilter.OpenError and FileNotFoundError. Wrong arguments raise TypeError,
ValueError or OverflowError. A file that ends before its picture does imports
with the filter's filler and warns (TruncatedWarning).

A thin layer over the host library libpcxhost (ctypes): each import runs in the
library, which releases the interpreter while it works.
"""

from __future__ import annotations

import builtins
import collections.abc
import ctypes
import errno
import math
import numbers
import os
import _signal
import threading
import warnings
from ctypes import byref, c_int, c_size_t, c_uint64, c_void_p
from typing import (
    IO,
    TYPE_CHECKING,
    Any,
    Callable,
    Iterator,
    List,
    NoReturn,
    Optional,
    Sequence,
    Tuple,
    Union,
    overload,
)

from . import _native, errors
from ._native import lib
from .errors import *  # noqa: F403 (the exceptions are pcxfilter.NAME too)
from .errors import Error, TruncatedWarning

if TYPE_CHECKING:
    import PIL.Image

__all__ = [
    "FORMATS",
    "Error",
    "Pages",
    "Picture",
    "TruncatedWarning",
    "open",
    "pages",
    "version",
]

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, IO[bytes]]
Target = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]
Progress = Callable[[int], Any]



def _library_formats() -> Tuple[str, ...]:
    """The library's formats by their extensions, from its first, 1, to the last it names."""
    names: List[str] = []
    while (extension := lib.pcx_format_extension(len(names) + 1)) is not None:
        names.append(extension.decode())
    return tuple(names)


FORMATS = _library_formats()
"""The formats save() writes, by their names: wmf, png, bmp, ppm, tiff, pdf."""

# The depths screens have, in bits per pixel.
SCREEN_DEPTHS = (1, 2, 4, 8, 15, 16, 24, 32)
REDUCTIONS = (1, 2, 4, 8)

_METAFILE_KINDS = {
    "portable": _native.METAFILE_PORTABLE,
    "exact": 0,
    "placeable": _native.METAFILE_PORTABLE | _native.METAFILE_PLACEABLE,
}

# The program's option words in the library's messages, and this module's names.
_KEYWORDS = {
    errors.TooLargeError.status: "max_pixels",
    errors.BudgetError.status: "work_budget",
    errors.TruncatedError.status: "strict",
}


def version() -> str:
    """The host library's version, "MAJOR.MINOR.PATCH"."""
    return _native.text(lib.pcx_version())


def _package_version() -> str:
    try:
        from ._build import VERSION  # type: ignore[import-not-found]
    except ImportError:
        return version()  # the source tree: the library built beside it
    return str(VERSION)


__version__ = _package_version()


# ---- Failures -----------------------------------------------------------------


def _library_message(status: int, subject: Optional[str] = None) -> str:
    """The library's cause, after the name of the input it was about (the library
    names none), with this module's keyword for the limit an import passed."""
    message = _native.text(lib.pcx_last_message()) or _native.text(lib.pcx_strerror(status))
    keyword = _KEYWORDS.get(status) if subject else None
    if keyword:
        message += f" ({keyword})"
    return f"{subject}: {message}" if subject else message


def _raise(status: int, result: Optional[int] = None, *, system_error: int = 0, filename: Optional[str] = None, subject: Optional[str] = None) -> NoReturn:
    raise errors.error(status, _library_message(status, subject), result, system_error, filename)


def _check(status: int) -> None:
    if status:
        _raise(status)


def _system_error(probe: Callable[[], object]) -> Optional[OSError]:
    """The OSError the system gives for `probe`, the cause of a failure the library
    reported in words."""
    try:
        probe()
    except OSError as error:
        return error
    return None


def _read_probe(path: str) -> Callable[[], object]:
    def probe() -> None:
        with builtins.open(path, "rb") as file:
            file.read(1)

    return probe


def _write_probe(path: str) -> Callable[[], object]:
    def probe() -> None:
        folder = os.path.dirname(path) or "."
        os.stat(folder)
        if os.path.isdir(path):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        if not os.path.isdir(folder):
            raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), folder)
        if not os.access(folder, os.W_OK):
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), folder)

    return probe


def _raise_system(status: int, probe: Callable[[], object]) -> NoReturn:
    cause = _system_error(probe)
    if cause is None or not cause.errno:
        _raise(status)
    _raise(status, system_error=cause.errno, filename=cause.filename)


# ---- Checks of arguments ------------------------------------------------------

_UINT64_MAX = 2**64 - 1


def _integer(name: str, value: object, low: int, high: int = _UINT64_MAX) -> int:
    if type(value) is int and low <= value <= high:  # the common case, without the ABC's check
        return value
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = int(value)
    if number > _UINT64_MAX:
        raise OverflowError(f"{name} is too large: {number}")
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low} to {high}: {number}")
    return number


def _one_of(name: str, value: object, allowed: Tuple[int, ...]) -> int:
    number = _integer(name, value, min(allowed), max(allowed))
    if number not in allowed:
        raise ValueError(f"{name} must be one of {', '.join(map(str, allowed))}: {number}")
    return number


def _flag(name: str, value: object) -> bool:
    if not isinstance(value, (bool, numbers.Integral)):
        raise TypeError(f"{name} must be true or false, not {type(value).__name__}")
    return bool(value)


def _seconds(name: str, value: object) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number of seconds, not {type(value).__name__}")
    seconds = float(value)
    if not math.isfinite(seconds) or seconds < 0:
        raise ValueError(f"{name} must be a finite number of seconds, 0 or more: {value}")
    return seconds


def _path_bytes(name: str, path: Union[str, "os.PathLike[Any]"]) -> bytes:
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"{name} holds a NUL byte: {path!r}")
    if not encoded:
        raise ValueError(f"{name} is empty")
    return encoded


def _is_path(value: object) -> bool:
    return isinstance(value, (str, os.PathLike))


# ---- The filter, options and progress -----------------------------------------

_filter = None  # the filter module, loaded by the first import
_filter_lock = threading.Lock()
_thread = threading.local()


def _not_in_callback() -> None:
    if getattr(_thread, "in_callback", False):
        raise RuntimeError("pcxfilter: a progress callback cannot call pcxfilter")


def _the_filter() -> c_void_p:
    global _filter
    with _filter_lock:
        if _filter is None:
            handle = c_void_p()
            _check(lib.pcx_filter_open(None, byref(handle)))
            _filter = handle
    return _filter


class _Interrupts:
    """Ctrl-C during an import on the main thread: noted instead of raised, so that
    the import is cancelled through the filter's Cancel at its next progress
    report, and KeyboardInterrupt raised when it has ended. (The signal module's
    own functions, without its enum wrappers: this runs for every import.)"""

    def __init__(self) -> None:
        self.pressed = False
        self.previous: Any = None

    def __enter__(self) -> "_Interrupts":
        if (
            threading.current_thread() is threading.main_thread()
            and _signal.getsignal(_signal.SIGINT) is _signal.default_int_handler
        ):
            self.previous = _signal.signal(_signal.SIGINT, self._note)
        return self

    @property
    def watching(self) -> bool:
        return self.previous is not None

    def _note(self, _signal_number: int, _frame: object) -> None:
        self.pressed = True

    def __exit__(self, *_exception: object) -> None:
        if self.previous is not None:
            _signal.signal(_signal.SIGINT, self.previous)


class _Progress:
    """Calls `callback(percent)`; a true result or an exception cancels the import,
    and the exception is raised again once it has ended; so does Ctrl-C."""

    def __init__(self, callback: Optional[Progress], interrupts: _Interrupts) -> None:
        self.callback = callback
        self.interrupts = interrupts
        self.cancelled = False
        self.error: Optional[BaseException] = None

    def call(self, percent: int) -> int:
        try:
            if self.cancelled or self.interrupts.pressed:
                self.cancelled = True
                return 1
            if self.callback is not None:
                _thread.in_callback = True
                try:
                    self.cancelled = bool(self.callback(percent))
                finally:
                    _thread.in_callback = False
        except BaseException as error:  # noqa: B036 (KeyboardInterrupt cancels too)
            self.error = error
            self.cancelled = True
        return 1 if self.cancelled or self.interrupts.pressed else 0


def _report_progress(_context: object, percent: int) -> int:
    progress = getattr(_thread, "progress", None)
    return progress.call(percent) if progress is not None else 0


# One callback for every import: it calls the progress of the thread's import.
_PROGRESS = _native.PROGRESS(_report_progress)


class _Settings:
    """The options of an import, checked."""

    __slots__ = ("reduce", "invert", "screen_depth", "max_pixels", "work_budget", "timeout", "strict", "progress")

    def __init__(
        self,
        reduce: int = 1,
        invert: bool = False,
        screen_depth: int = 24,
        *,
        progress: Optional[Progress] = None,
        max_pixels: Optional[int] = None,
        work_budget: Optional[int] = None,
        timeout: Optional[float] = None,
        strict: bool = False,
    ) -> None:
        self.reduce = _one_of("reduce", reduce, REDUCTIONS)
        self.invert = _flag("invert", invert)
        self.screen_depth = _one_of("screen_depth", screen_depth, SCREEN_DEPTHS)
        self.max_pixels = None if max_pixels is None else _integer("max_pixels", max_pixels, 1)
        self.work_budget = None if work_budget is None else _integer("work_budget", work_budget, 1)
        self.timeout = None if timeout is None else _seconds("timeout", timeout)
        self.strict = _flag("strict", strict)
        if progress is not None and not callable(progress):
            raise TypeError(f"progress must be callable, not {type(progress).__name__}")
        self.progress = progress

    def key(self) -> Tuple[object, ...]:
        """What the library's options hold of these."""
        return (self.reduce, self.invert, self.screen_depth, self.max_pixels, self.work_budget, self.timeout, self.strict)


class _Options:
    """A pcx_options object: for an output, or for imports with these settings."""

    def __init__(self, settings: Optional[_Settings] = None, progress: bool = False, exact: bool = False) -> None:
        self.handle = c_void_p()
        _check(lib.pcx_options_new(byref(self.handle)))
        try:
            self._apply(settings, progress, exact)
        except BaseException:
            self.close()
            raise

    def _apply(self, s: Optional[_Settings], progress: bool, exact: bool) -> None:
        h = self.handle
        if s is not None:
            _check(lib.pcx_options_set_reduce(h, s.reduce))
            _check(lib.pcx_options_set_invert(h, s.invert))
            _check(lib.pcx_options_set_screen_depth(h, s.screen_depth))
            if s.max_pixels is not None:
                _check(lib.pcx_options_set_max_pixels(h, s.max_pixels))
            if s.work_budget is not None:
                _check(lib.pcx_options_set_work_budget(h, s.work_budget))
            if s.timeout is not None:
                _check(lib.pcx_options_set_timeout(h, s.timeout))
            _check(lib.pcx_options_set_strict(h, s.strict))
        if exact:
            _check(lib.pcx_options_set_exact(h, 1))
        if progress:
            _check(lib.pcx_options_set_progress(h, _PROGRESS, None))

    def close(self, _free: Callable[[Any], None] = lib.pcx_options_free) -> None:
        _free(self.handle)
        self.handle = c_void_p()

    def __del__(self) -> None:
        if self.handle:
            self.close()

    def __enter__(self) -> "_Options":
        return self

    def __exit__(self, *_exception: object) -> None:
        self.close()


# open()'s defaults, checked once.
_DEFAULT_SETTINGS = _Settings()


def _import_options(settings: _Settings, progress: bool) -> _Options:
    """The thread's options object for imports with these settings: made once, as
    options may serve one call after another."""
    cache = getattr(_thread, "options", None)
    if cache is None or len(cache) > 16:
        cache = _thread.options = {}
    key = (settings.key(), progress)
    options = cache.get(key)
    if options is None:
        options = cache[key] = _Options(settings, progress)
    return options


# ---- Inputs and imports -------------------------------------------------------


class _Input:
    """The library's input: a path, the bytes of a file, or a binary file object's
    bytes from its position on."""

    def __init__(self, source: Source) -> None:
        self.handle = c_void_p()
        self.name = "memory"
        if _is_path(source):
            encoded = _path_bytes("the path", source)  # type: ignore[arg-type]
            self.name = os.fsdecode(encoded)
            status = lib.pcx_input_open_file(encoded, byref(self.handle))
            if status == errors.OpenError.status:
                _raise_system(status, _read_probe(self.name))
            _check(status)
            return
        name: Optional[bytes] = None
        if isinstance(source, (bytes, bytearray, memoryview)):
            data: Any = source
        elif hasattr(source, "read"):
            data = source.read()  # type: ignore[union-attr]
            if not isinstance(data, (bytes, bytearray)):
                raise TypeError(f"a binary file, not one whose read() gives {type(data).__name__}")
            file_name = getattr(source, "name", None)
            if isinstance(file_name, str) and "\0" not in file_name:
                name = os.fsencode(file_name)
                self.name = file_name
        else:
            raise TypeError(
                "a path, the bytes of a file or a binary file object, "
                f"not {type(source).__name__}"
            )
        view = memoryview(data).cast("B") if not isinstance(data, bytes) else data
        size = len(view)
        if isinstance(view, bytes):
            address: Any = view
        elif view.readonly:
            address = bytes(view)
        else:
            address = (ctypes.c_char * size).from_buffer(view) if size else None
        _check(lib.pcx_input_open_memory(address, size, name, byref(self.handle)))

    def __del__(self, _free: Callable[[Any], None] = lib.pcx_input_free) -> None:
        if self.handle:
            _free(self.handle)
            self.handle = c_void_p()

    def page_count(self) -> int:
        return int(lib.pcx_input_page_count(self.handle))

    def takes_a_while(self, page: int, reduce: int) -> bool:
        """Whether the picture of `page` has _QUICK_PIXELS or more, or a header that
        does not tell."""
        width, height = c_uint64(), c_uint64()
        if lib.pcx_input_picture_size(self.handle, page, reduce, byref(width), byref(height)):
            return True
        return width.value * height.value >= _QUICK_PIXELS


# The pixels of pictures up to this size are taken in some microseconds, with the GIL
# kept: giving it up and taking it back, with other threads waiting for it, costs more.
_SMALL_PIXELS = 1 << 16

# Pictures smaller than this are imported in a few milliseconds: Ctrl-C during one is
# raised when it has ended, without a progress callback, whose every report is a round
# trip to the library's worker. Larger ones are cancelled through the filter's Cancel.
_QUICK_PIXELS = 1 << 20


def _import(source: _Input, page: int, settings: _Settings) -> "Picture":
    _not_in_callback()
    handle = c_void_p()
    with _Interrupts() as interrupts:
        progress = _Progress(settings.progress, interrupts)
        reported = settings.progress is not None or (
            interrupts.watching and source.takes_a_while(page, settings.reduce)
        )
        options = _import_options(settings, reported)
        _thread.progress = progress
        try:
            status = lib.pcx_import(_the_filter(), source.handle, page, options.handle, byref(handle))
        finally:
            _thread.progress = None
        if status == 0:
            picture = Picture._from_handle(handle)
        else:
            result = lib.pcx_last_filter_result()
    if progress.error is not None or interrupts.pressed:
        if status == 0:
            picture.close()
        if progress.error is not None:
            raise progress.error
        raise KeyboardInterrupt
    if status:
        page_name = lib.pcx_input_page_name(source.handle, page) if page else None
        subject = os.fsdecode(page_name) if page_name else source.name
        _raise(status, None if result == _native.NO_FILTER_RESULT else result, subject=subject)
    if picture.warning:
        warnings.warn(picture.warning, TruncatedWarning, stacklevel=3)
    return picture


def _page_number(page: object, count: int) -> int:
    """The library's page of `page` (from 1): 0 for a PCX file's one page."""
    number = _integer("page", page, 1)
    if count == 0 and number == 1:
        return 0
    return number


def open(
    fp: Source,
    reduce: int = 1,
    invert: bool = False,
    screen_depth: int = 24,
    page: Optional[int] = None,
    *,
    progress: Optional[Progress] = None,
    max_pixels: Optional[int] = None,
    work_budget: Optional[int] = None,
    timeout: Optional[float] = None,
    strict: bool = False,
) -> "Picture":
    """Imports a PCX file, or a page of a DCX file (the first unless `page` says).

    fp: a path (str or os.PathLike), the file's bytes (bytes, bytearray,
        memoryview), or a binary file object, read from its position to its end.
    reduce: 1, 2, 4 or 8, the filter's reduction.
    invert: the filter's inversion of the picture's colours.
    screen_depth: the bits per pixel of the screen the filter is shown (24: true
        colour; 8 or fewer: the 256-colour behaviour, colour reduction included).
    page: the page of a DCX file, from 1.
    progress: called with the percentage as the filter's progress bar moves, as
        the filter reports it: 1 to 99, never 0 or 100; a true result cancels
        (CancelledError), an exception cancels and is raised.
    max_pixels: the largest picture imported (default 100,000,000 pixels).
    work_budget: the bytes the filter may decode (default: from max_pixels).
    timeout: seconds after which the import is cancelled (TimedOutError).
    strict: a file that ends before its picture does raises TruncatedError
        instead of importing with the filter's filler and a TruncatedWarning.

    Ctrl-C raises KeyboardInterrupt: the import of a picture of a million
    pixels or more is cancelled through the filter's Cancel; a smaller one, a
    matter of milliseconds, is finished first and dropped. The picture holds
    the library's memory until it is closed (close(), or a with block) or
    collected.
    """
    if (
        type(reduce) is int
        and reduce == 1
        and invert is False
        and type(screen_depth) is int
        and screen_depth == 24
        and progress is None
        and max_pixels is None
        and work_budget is None
        and timeout is None
        and strict is False
    ):
        settings = _DEFAULT_SETTINGS
    else:
        settings = _Settings(
            reduce,
            invert,
            screen_depth,
            progress=progress,
            max_pixels=max_pixels,
            work_budget=work_budget,
            timeout=timeout,
            strict=strict,
        )
    source = _Input(fp)
    count = source.page_count()
    number = (1 if count else 0) if page is None else _page_number(page, count)
    return _import(source, number, settings)


class _Held:
    """What stands for memory of the library: closed at the end of a with block,
    and never copied or pickled, which would free that memory twice or not at all."""

    __slots__ = ()
    _instead = ""  # what to copy or pickle instead

    def close(self) -> None:
        raise NotImplementedError

    def __exit__(self, *_exception: object) -> None:
        self.close()

    def __copy__(self) -> NoReturn:
        raise TypeError(f"pcxfilter.{type(self).__name__} cannot be copied: {self._instead}")

    def __deepcopy__(self, _memo: object) -> NoReturn:
        self.__copy__()

    def __reduce_ex__(self, _protocol: object) -> NoReturn:
        raise TypeError(f"pcxfilter.{type(self).__name__} cannot be pickled: {self._instead}")


class Pages(_Held, collections.abc.Sequence):  # type: ignore[type-arg]
    """The pages of a DCX file (a PCX file has one: its picture), each imported
    when it is first asked for and kept: pages[i] is the same picture each time.
    A context manager: close() closes every picture imported."""

    _instead = "open the file again, or keep its bytes"

    def __init__(self, fp: Source, **options: Any) -> None:
        _not_in_callback()
        self._settings = _Settings(**options)
        self._input: Optional[_Input] = _Input(fp)
        self._count = self._input.page_count()
        self._pictures: List[Optional[Picture]] = [None] * (self._count or 1)

    def __len__(self) -> int:
        return len(self._pictures)

    @overload
    def __getitem__(self, index: int) -> "Picture": ...

    @overload
    def __getitem__(self, index: slice) -> List["Picture"]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union["Picture", List["Picture"]]:
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        if isinstance(index, bool) or not isinstance(index, numbers.Integral):
            raise TypeError(f"page indices must be integers, not {type(index).__name__}")
        position = int(index)
        if position < 0:
            position += len(self)
        if not 0 <= position < len(self):
            raise IndexError(f"page index {index} out of range")
        if self._input is None:
            raise ValueError("the pages are closed")
        picture = self._pictures[position]
        if picture is None:
            picture = _import(self._input, position + 1 if self._count else 0, self._settings)
            self._pictures[position] = picture
        return picture

    def __iter__(self) -> Iterator["Picture"]:
        for position in range(len(self)):
            yield self[position]

    @property
    def dcx(self) -> bool:
        """Whether the input is a DCX file (else a PCX file, of one page)."""
        return self._count > 0

    def save(self, fp: Target, format: Optional[str] = None) -> None:
        """Writes every page into one TIFF or PDF file (`format` "tiff" or "pdf";
        None: from the name), at each page's own size and resolution: a path is
        written whole or not at all, a binary file object needs a descriptor
        (fileno())."""
        if self._input is None:
            raise ValueError("the pages are closed")
        set_handle = c_void_p()
        path: Optional[bytes] = None
        if _is_path(fp):
            path = _path_bytes("the path", fp)  # type: ignore[arg-type]
            status = lib.pcx_pageset_open(path, _format_code(format, path), None, byref(set_handle))
        else:
            try:
                descriptor = fp.fileno()  # type: ignore[union-attr]
            except (AttributeError, OSError):
                raise TypeError(f"a path or a binary file with a descriptor, not {type(fp).__name__}") from None
            name = getattr(fp, "name", None)
            code = _format_code(format, os.fsencode(name) if isinstance(name, str) else None)
            fp.flush()  # type: ignore[union-attr]
            status = lib.pcx_pageset_open_fd(descriptor, code, None, byref(set_handle))
        _check(status)
        try:
            for picture in self:
                _check(lib.pcx_pageset_add(set_handle, picture._open_handle().value))
        except BaseException:
            lib.pcx_pageset_discard(set_handle)
            raise
        status = lib.pcx_pageset_close(set_handle)
        if status == errors.WriteError.status and path is not None:
            _raise_system(status, _write_probe(os.fsdecode(path)))
        _check(status)

    def close(self) -> None:
        """Closes the pictures imported and the input; again does nothing."""
        for picture in self._pictures:
            if picture is not None:
                picture.close()
        self._input = None

    @property
    def closed(self) -> bool:
        return self._input is None

    def __enter__(self) -> "Pages":
        return self

    def __repr__(self) -> str:
        state = "closed " if self.closed else ""
        return f"<{state}pcxfilter.Pages of {len(self)}>"


def pages(fp: Source, **options: Any) -> Pages:
    """The pages of a DCX file (or the one picture of a PCX file) as a sequence
    whose pictures are imported when first indexed, each once; the options are
    open()'s but `page`."""
    return Pages(fp, **options)


# ---- Pictures -----------------------------------------------------------------

_BLACK_AND_WHITE = b"\x00\x00\x00\xff\xff\xff"


class _Handle:
    """Owns a pcx_picture: freed when the picture is closed and no view of its
    pixels is left."""

    __slots__ = ("value",)

    def __init__(self, value: c_void_p) -> None:
        self.value = value

    def __del__(self, _free: Callable[[Any], None] = lib.pcx_picture_free) -> None:
        if self.value:
            _free(self.value)
            self.value = c_void_p()


class _Pixels:
    """The played pixels: their mode, palette, address and layout."""

    __slots__ = ("mode", "palette", "address", "stride", "length")

    def __init__(self, mode: str, palette: Optional[bytes], address: int, stride: int, length: int) -> None:
        self.mode = mode
        self.palette = palette
        self.address = address
        self.stride = stride
        self.length = length


class _ArrayView:
    """The pixels for numpy, read-only, as the base of the arrays made of them: it
    keeps the library's memory alive."""

    __slots__ = ("_owner", "__array_interface__")

    def __init__(self, owner: _Handle, played: _Pixels, width: int, height: int) -> None:
        self._owner = owner
        rgb = played.mode == "RGB"
        self.__array_interface__ = {
            "version": 3,
            "typestr": "|u1",
            "data": (played.address, True),
            "shape": (height, width, 3) if rgb else (height, width),
            "strides": (played.stride, 3, 1) if rgb else (played.stride, 1),
        }


class Picture(_Held):
    """An imported picture: the filter's metafile, and the pixels it plays to.

    width, height, size: in pixels; units_per_inch: the resolution (0: unknown);
    colour_source: where the filter took the colours from; warning: "" or what
    went wrong with an import that still gave a picture. mode: "1" (black and
    white: one byte a pixel, 0 black and 1 white), "P" (one palette index a pixel,
    `palette` the colours as RGB triples) or "RGB" (three bytes a pixel). Rows are
    `stride` bytes apart, top-down.

    Pictures are context managers; close() frees the library's memory once no view
    of the pixels is left, and any use after it raises ValueError. They cannot be
    copied or pickled: they stand for memory of the library.
    """

    __slots__ = ("_handle", "_pixels", "_lock", "width", "height", "units_per_inch", "colour_source", "warning", "__weakref__")

    _instead = "copy its pixels (numpy.array(picture), to_pil()) or save it"
    width: int
    height: int
    units_per_inch: int
    colour_source: str
    warning: str

    def __init__(self) -> None:
        raise TypeError("pictures come from pcxfilter.open and pcxfilter.pages")

    @classmethod
    def _from_handle(cls, handle: c_void_p) -> "Picture":
        self = object.__new__(cls)
        self._handle: Optional[_Handle] = _Handle(handle)
        self._pixels: Optional[_Pixels] = None
        self._lock = threading.Lock()
        self.width = lib.pcx_picture_width(handle)
        self.height = lib.pcx_picture_height(handle)
        self.units_per_inch = lib.pcx_picture_units_per_inch(handle)
        self.colour_source = _native.text(lib.pcx_picture_colour_source(handle))
        self.warning = _native.text(lib.pcx_picture_warning(handle))
        return self

    # -- life ---------------------------------------------------------------

    def _open_handle(self) -> _Handle:
        handle = self._handle
        if handle is None:
            raise ValueError("the picture is closed")
        _not_in_callback()
        return handle

    def close(self) -> None:
        """Gives back the library's memory (once no view of the pixels is left);
        again does nothing."""
        self._handle = None
        self._pixels = None

    @property
    def closed(self) -> bool:
        """Whether close() was called."""
        return self._handle is None

    def __enter__(self) -> "Picture":
        self._open_handle()
        return self

    # -- pixels -------------------------------------------------------------

    def _played(self) -> _Pixels:
        handle = self._open_handle()
        pixels = self._pixels
        if pixels is not None:
            return pixels
        with self._lock:
            if self._pixels is None:
                self._pixels = self._play(handle)
            return self._pixels

    def _play(self, handle: _Handle) -> _Pixels:
        palette, count, address, stride = c_void_p(), c_int(), c_void_p(), c_size_t()
        call = _native.held if self.width * self.height <= _SMALL_PIXELS else lib
        status = call.pcx_picture_indexed(handle.value, byref(palette), byref(count), byref(address), byref(stride))
        if status == errors.FormatError.status:
            _check(call.pcx_picture_rgb(handle.value, byref(address), byref(stride)))
            mode, colours = "RGB", None
        else:
            _check(status)
            colours = ctypes.string_at(palette, 3 * count.value)
            mode = "1" if colours == _BLACK_AND_WHITE else "P"
        row = self.width * (3 if mode == "RGB" else 1)
        length = stride.value * (self.height - 1) + row if self.width > 0 and self.height > 0 else 0
        return _Pixels(mode, colours, address.value or 0, stride.value, length)

    @property
    def size(self) -> Tuple[int, int]:
        """(width, height) in pixels."""
        return (self.width, self.height)

    @property
    def mode(self) -> str:
        """"1", "P" or "RGB" (plays the picture)."""
        return self._played().mode

    @property
    def palette(self) -> Optional[bytes]:
        """The colours of "1" and "P" pictures as RGB triples; None for "RGB"."""
        return self._played().palette

    @property
    def stride(self) -> int:
        """Bytes from one row of the pixels to the next."""
        return self._played().stride

    @property
    def pixels(self) -> memoryview:
        """The pixels as a read-only memoryview of the library's memory, shaped
        (height, width) or (height, width, 3) when the rows follow one another
        without a gap, else flat with rows `stride` bytes apart. The view keeps
        the memory alive, also past close()."""
        played = self._played()
        if played.length == 0:
            return memoryview(b"")
        array = (ctypes.c_ubyte * played.length).from_address(played.address)
        array._owner = self._handle  # type: ignore[attr-defined]
        view = memoryview(array).toreadonly()
        channels = 3 if played.mode == "RGB" else 1
        if played.stride != self.width * channels:
            return view
        shape = (self.height, self.width, 3) if channels == 3 else (self.height, self.width)
        return view.cast("B", shape)

    def __array__(self, dtype: Any = None) -> Any:
        import numpy

        played = self._played()
        if played.length:
            array = numpy.asarray(_ArrayView(self._open_handle(), played, self.width, self.height))
        else:
            array = numpy.ndarray((self.height, self.width) + ((3,) if played.mode == "RGB" else ()), numpy.uint8, b"")
        return array if dtype is None else array.astype(dtype)

    def to_pil(self) -> "PIL.Image.Image":
        """The picture as a PIL image: "P" pictures mapped onto the pixels without a
        copy (read-only, as Pillow marks them), "1" and "RGB" decoded into Pillow's
        own layout. Its info holds the resolution as "dpi" when it is known."""
        from PIL import Image

        played = self._played()
        view: Any = self.pixels
        if played.length:
            view = view.obj  # the ctypes array: Pillow's decoders take no memoryview
        if played.mode == "P":
            image = Image.frombuffer("P", self.size, view, "raw", "P", played.stride, 1)
            image.putpalette(played.palette or b"")
        elif played.mode == "1":
            image = Image.frombuffer("1", self.size, view, "raw", "1;8", played.stride, 1)
        else:
            image = Image.frombuffer("RGB", self.size, view, "raw", "RGB", played.stride, 1)
        if self.units_per_inch:
            image.info["dpi"] = (self.units_per_inch, self.units_per_inch)
        return image

    # -- metafile and files -------------------------------------------------

    def metafile(self, kind: str = "portable") -> bytes:
        """The metafile's bytes: "portable" (palette colours resolved, inversion
        applied), "exact" (the filter's records byte for byte), or "placeable" (the
        portable records after the 22-byte header that .wmf files hold)."""
        handle = self._open_handle()
        if not isinstance(kind, str):
            raise TypeError(f"kind must be a str, not {type(kind).__name__}")
        if kind not in _METAFILE_KINDS:
            raise ValueError(f"kind must be one of {', '.join(_METAFILE_KINDS)}: {kind!r}")
        data, size = c_void_p(), c_size_t()
        _check(lib.pcx_picture_metafile(handle.value, _METAFILE_KINDS[kind], byref(data), byref(size)))
        try:
            return ctypes.string_at(data, size.value)
        finally:
            lib.pcx_buffer_free(data)

    def save(self, fp: Target, format: Optional[str] = None, *, exact: bool = False) -> None:
        """Writes the picture to a path or a binary file object, in `format` (one of
        FORMATS; None: from the path's or the file's name). A path is written
        whole or not at all: a failure leaves no partial file. `exact` keeps the
        filter's records in a .wmf file."""
        handle = self._open_handle()
        exact = _flag("exact", exact)
        if _is_path(fp):
            path = _path_bytes("the path", fp)  # type: ignore[arg-type]
            code = _format_code(format, path)
            with _Options(exact=exact) as options:
                status = lib.pcx_picture_save(handle.value, path, code, options.handle)
            if status == errors.WriteError.status:
                _raise_system(status, _write_probe(os.fsdecode(path)))
            _check(status)
            return
        if not hasattr(fp, "write"):
            raise TypeError(f"a path or a binary file object, not {type(fp).__name__}")
        name = getattr(fp, "name", None)
        code = _format_code(format, os.fsencode(name) if isinstance(name, str) else None)
        data, size = c_void_p(), c_size_t()
        with _Options(exact=exact) as options:
            _check(lib.pcx_picture_encode(handle.value, code, options.handle, byref(data), byref(size)))
        try:
            fp.write(ctypes.string_at(data, size.value))  # type: ignore[union-attr]
        finally:
            lib.pcx_buffer_free(data)

    def __repr__(self) -> str:
        if self.closed:
            return f"<closed pcxfilter.Picture {self.width}x{self.height}>"
        mode = f" {self._pixels.mode}" if self._pixels is not None else ""
        return f"<pcxfilter.Picture {self.width}x{self.height}{mode}>"


def _format_code(format: Optional[str], name: Optional[bytes]) -> int:
    """The library's format for `format`, else for the name's extension."""
    if format is not None:
        if not isinstance(format, str):
            raise TypeError(f"format must be a str, not {type(format).__name__}")
        if "\0" in format:
            raise ValueError(f"format holds a NUL byte: {format!r}")
        code = lib.pcx_format_from_name(format.encode())
        if code == _native.FORMAT_AUTO:
            raise errors.FormatError(f"unknown output format {format!r}: one of {', '.join(FORMATS)}")
        return code
    code = lib.pcx_format_from_name(name) if name else _native.FORMAT_AUTO
    if code == _native.FORMAT_AUTO:
        shown = os.fsdecode(name) if name else "a file without a name"
        raise errors.FormatError(f"{shown}: cannot tell the format: give format= (one of {', '.join(FORMATS)})")
    return code

