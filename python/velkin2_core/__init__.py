"""Typed JSON data binding: descriptor trees that read, check and write JSON.

The descriptors are the compiled extension ``velkin2_core._core``; this package
re-exports all of it, adds the byte ranges of JSON Lines files that several
processes check side by side, and the command line (``python -m velkin2_core``,
``velkin``).
"""

from . import _core
from ._core import *  # noqa: F403
from ._ranges import line_aligned_ranges, newlines_before, open_range

__doc__ = _core.__doc__ or __doc__
