"""The exceptions and the warning of pcxfilter (each also pcxfilter.NAME).

Every failure of the library raises an Error subclass, one for each status of the
host library, with the library's message (`message`), its status (`status`) and
the filter's result code of a failed import (`result`: 5301, 5309, 5310, 5311,
5315 or -1; None when the filter was not called). Where Python has an exception
of the same meaning, the class is that one too: ArgumentError is a ValueError,
NoMemoryError a MemoryError, PageError an IndexError, TimedOutError a
TimeoutError, OpenError and WriteError OSErrors.

A failure of the system (a file that is missing, a folder in the way, no
permission) is raised as both the status's class and Python's own subclass of
OSError (FileNotFoundError, PermissionError, IsADirectoryError,
NotADirectoryError), with `errno`, `strerror` and `filename` set, so
`except FileNotFoundError` and `except pcxfilter.OpenError` both catch it.

Groups:
    inputs      OpenError, EmptyError, ChangedError, NotPCXError, DCXError,
                PageError, TruncatedError
    limits      TooLargeError, BudgetError, TimedOutError
    the filter  FilterError, CancelledError, ModuleError
    outputs     FormatError, WriteError, MetafileError, RenderError
    calls       ArgumentError, NoMemoryError
    warnings    TruncatedWarning
"""

from __future__ import annotations

import builtins
import errno as _errno
import os
from typing import ClassVar, Dict, Optional, Tuple, Type

__all__ = [
    "Error",
    "ArgumentError",
    "NoMemoryError",
    "ModuleError",
    "OpenError",
    "EmptyError",
    "ChangedError",
    "NotPCXError",
    "DCXError",
    "PageError",
    "TooLargeError",
    "BudgetError",
    "FilterError",
    "CancelledError",
    "TimedOutError",
    "TruncatedError",
    "FormatError",
    "WriteError",
    "MetafileError",
    "RenderError",
    "WorkerError",
    "TruncatedWarning",
]


class Error(Exception):
    """A call of the host library failed: `message` says why, `status` is the
    library's status, `result` the filter's result code (None when the filter was
    not called)."""

    status: ClassVar[int] = 0
    message: str
    result: Optional[int]

    def __init__(self, message: str, result: Optional[int] = None) -> None:
        super().__init__(message)
        self.message = message
        self.result = result


class ArgumentError(Error, ValueError):
    """A value the library refuses."""


class NoMemoryError(Error, MemoryError):
    """The library ran out of memory."""


class ModuleError(Error):
    """The filter module could not be loaded."""


class OpenError(Error, OSError):
    """The input could not be opened or read."""


class EmptyError(Error):
    """The input holds no bytes."""


class ChangedError(Error):
    """The input changed while it was read."""


class NotPCXError(Error):
    """The input is not a PCX (or DCX) file the filter reads."""


class DCXError(Error):
    """The DCX file's page table is damaged."""


class PageError(Error, IndexError):
    """No such page, or the page's bytes cannot be read."""


class TooLargeError(Error):
    """The picture has more pixels than max_pixels."""


class BudgetError(Error):
    """Decoding the picture would pass the work budget."""


class FilterError(Error):
    """The filter failed; `result` is its code."""


class CancelledError(Error):
    """Cancelled by the progress callback."""


class TimedOutError(CancelledError, TimeoutError):
    """Cancelled when the timeout passed."""


class TruncatedError(Error):
    """strict: the file ends before the picture does."""


class FormatError(Error, ValueError):
    """An output format that is unknown or cannot hold the picture."""


class WriteError(Error, OSError):
    """An output could not be written."""


class MetafileError(Error):
    """Bytes that are not a Windows metafile the library reads."""


class RenderError(Error):
    """The metafile could not be played."""


class WorkerError(Error):
    """The import's worker failed: it crashed, was killed when the filter did not stop
    after its timeout, or the filter made a call its sandbox refuses."""


class TruncatedWarning(UserWarning):
    """The file ends before its picture does: the rest of the picture is the
    filter's filler (open(..., strict=True) raises TruncatedError instead)."""


# The statuses of enum pcx_status in its order from 1, by their names in pcxhost.h;
# a class's status is its place here.
STATUSES: Tuple[Tuple[str, Type[Error]], ...] = (
    ("PCX_ERR_ARGUMENT", ArgumentError),
    ("PCX_ERR_NOMEM", NoMemoryError),
    ("PCX_ERR_MODULE", ModuleError),
    ("PCX_ERR_OPEN", OpenError),
    ("PCX_ERR_EMPTY", EmptyError),
    ("PCX_ERR_CHANGED", ChangedError),
    ("PCX_ERR_NOT_PCX", NotPCXError),
    ("PCX_ERR_DCX", DCXError),
    ("PCX_ERR_PAGE", PageError),
    ("PCX_ERR_TOO_LARGE", TooLargeError),
    ("PCX_ERR_BUDGET", BudgetError),
    ("PCX_ERR_FILTER", FilterError),
    ("PCX_ERR_CANCELLED", CancelledError),
    ("PCX_ERR_TIMEOUT", TimedOutError),
    ("PCX_ERR_TRUNCATED", TruncatedError),
    ("PCX_ERR_FORMAT", FormatError),
    ("PCX_ERR_WRITE", WriteError),
    ("PCX_ERR_METAFILE", MetafileError),
    ("PCX_ERR_RENDER", RenderError),
    ("PCX_ERR_WORKER", WorkerError),
)
for _number, (_name, _class) in enumerate(STATUSES, start=1):
    _class.status = _number
BY_STATUS: Dict[int, Type[Error]] = {cls.status: cls for _name, cls in STATUSES}

# Python's own exception for a system error number.
_SYSTEM_ERRORS: Dict[int, Type[OSError]] = {
    _errno.ENOENT: builtins.FileNotFoundError,
    _errno.EACCES: builtins.PermissionError,
    _errno.EPERM: builtins.PermissionError,
    _errno.EISDIR: builtins.IsADirectoryError,
    _errno.ENOTDIR: builtins.NotADirectoryError,
}
_combined: Dict[Tuple[Type[Error], Type[OSError]], Type[Error]] = {}


def _system_class(cls: Type[Error], system: Type[OSError]) -> Type[Error]:
    key = (cls, system)
    if key not in _combined:
        doc = f"{cls.__name__} that is also Python's {system.__name__}."
        _combined[key] = type(system.__name__, (cls, system), {"__doc__": doc})
    return _combined[key]


def error(
    status: int,
    message: str,
    result: Optional[int] = None,
    system_error: int = 0,
    filename: Optional[str] = None,
) -> Error:
    """The exception of a failed call: its status's class, and for a failure of the
    system (`system_error`, an errno value) Python's OSError subclass for it too."""
    cls = BY_STATUS.get(status, Error)
    if not system_error or not issubclass(cls, OSError):
        return cls(message, result)
    system = _SYSTEM_ERRORS.get(system_error, builtins.OSError)
    combined = _system_class(cls, system) if system is not builtins.OSError else cls
    raised = combined.__new__(combined)
    builtins.OSError.__init__(raised, system_error, os.strerror(system_error), filename)
    raised.message = message
    raised.result = result
    return raised
