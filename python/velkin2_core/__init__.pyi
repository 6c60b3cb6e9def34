"""Typed JSON data binding: descriptor trees that read, check and write JSON.

Type information for the package ``velkin2_core``: the classes and functions
of its extension module ``velkin2_core._core``, which the package re-exports,
and the byte ranges of JSON Lines files. It sits beside the package's sources
with ``py.typed`` (PEP 561).

Every argument is positional-only: the module declares no argument names,
but for ``learn`` and the keyword-only ``ignore_unsupported`` of
``from_json_schema``.
Text arguments (JSON text, file paths, member names, string values) accept
``str`` (passed on as its UTF-8 bytes) as well as ``bytes`` and ``bytearray``
(passed on byte for byte). File paths are what ``open()`` takes: ``str``,
``bytes`` or ``os.PathLike``. A ``str`` that
has no UTF-8 form (it holds a lone surrogate) given as JSON text, a member
name, a string value or a path raises the ``UnicodeEncodeError`` of
``str.encode()`` (``open()``'s, for a path). An ``int`` outside the 64-bit
range given as an int value raises ``OverflowError``.

``str()`` and ``to_json()`` give the JSON text and raise
``UnicodeDecodeError`` when it is not UTF-8 (a string value or member name
may hold any bytes); ``repr()`` gives the same text with such bytes shown as
``\\x`` escapes.

Every class builds its C++ value in ``__new__``, so an instance that
``pickle`` or ``copy`` makes without calling ``__init__`` is complete.
``pickle`` (every protocol), ``copy.copy`` and ``copy.deepcopy`` give a full,
independent copy of the value and the whole schema, item templates included
(unlike ``clone`` in C++ and a descriptor passed as an argument, which leave a
list's item template out); a Python subclass copies as itself, with its
``__dict__`` and slots.
"""

import io
import os
from collections.abc import Iterable, Iterator
from typing import Any, Never, Protocol, SupportsIndex, TypeAlias, overload

_Text: TypeAlias = str | bytes | bytearray

class _BinaryFile(Protocol):
    # What iter_json_lines reads from besides a path: readinto(b) is used
    # when the object has it, else read(size).
    def read(self, size: int, /) -> bytes: ...

_LinesSource: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes] | _BinaryFile

class JsonReadError(RuntimeError):
    """A read (``from_json``, ``load`` or a line of ``iter_json_lines``) failed.

    ``str(error)`` is the reader's message. ``offset`` is the 0-based byte
    offset in the input where reading stopped; ``line`` and ``column`` are
    1-based, and ``column`` counts bytes from the start of the line.
    ``path`` tells where in the document: ``"$"`` for the root, ``.name``
    for a member whose name is an identifier, ``["other name"]`` for any
    other member and ``[3]`` for a list item, e.g. ``"$.users[3].email"``.

    From ``iter_json_lines``, ``line`` is the line of the file (counting
    blank lines), ``offset`` the byte offset from the start of the file,
    ``column`` the byte in that line, and ``filename`` the path it was
    given, as ``open()`` keeps it in ``OSError.filename`` (``str`` or
    ``bytes``). ``filename`` is ``None`` for a file object and for every
    other read.
    """

    offset: int
    path: str
    line: int
    column: int
    filename: str | bytes | None

class JsonDescriptor:
    """Base of every descriptor class.

    It cannot be constructed: ``JsonDescriptor()`` raises ``TypeError``.
    Plain instances arise only as the copy of a null value (``get_value``,
    ``__getitem__``, ``get_member`` of a member read as null); they are
    accepted wherever a descriptor is.
    """

    def __init__(self, no_constructor: Never, /) -> None: ...
    def to_json_schema(self) -> str:
        """A JSON Schema (draft 2020-12, compact) of the documents a read into
        this descriptor accepts now; every descriptor class inherits it.
        Raises ``UnicodeDecodeError`` for a member name that is not UTF-8."""

    def to_python(self) -> Any:
        """The value as plain Python objects: ``None``, ``bool``, ``int``,
        ``float`` (the 32-bit value), ``str``, ``dict`` in member order (of
        repeated names, the first member) and ``list``; a variant gives what it
        holds. Text that is not UTF-8 raises ``UnicodeDecodeError``, a tree
        nested deeper than 1024 levels ``RuntimeError``."""

    def from_python(self, arg0: object, /) -> None:
        """Fills the descriptor from plain Python values (``None``, ``bool``,
        ``int``, ``float``, ``str``, ``dict`` with ``str`` keys, ``list``,
        ``tuple``) as reading their JSON text would, with the same checks and
        ``JsonReadError`` messages. A value without a JSON form (a set, bytes,
        a key that is not a ``str``) raises ``TypeError``; a float that is
        not finite or a ``str`` holding a surrogate raises ``ValueError``."""

    def decode(self, arg0: str | bytes | bytearray | memoryview, /) -> Any:
        """The value the text holds, as this descriptor checks and types it:
        what ``from_json(text)`` and ``to_python()`` on a deep copy would
        give, keeping only the members the text holds (at every level), in
        the text's order. Raises what that ``from_json`` would
        (``JsonReadError`` with its message, position and path), and
        ``UnicodeDecodeError`` where ``to_python`` would. No tree is built
        and the descriptor is not changed: a null in an optional member and
        what an empty object learns hold for this call only. Another
        argument type raises ``TypeError``."""

    def validate(self, arg0: str | bytes | bytearray | memoryview, /) -> None:
        """Checks the text as ``decode`` would, building nothing: returns
        ``None`` or raises what ``decode`` would raise."""

    def errors(self, arg0: str | bytes | bytearray | memoryview, /) -> list[JsonReadError]:
        """Every violation of the text, each as ``validate`` would raise it
        were it the first: a list of ``JsonReadError`` in the order of the
        text, empty when the text fits (``validate`` returns ``None``). After
        a violation the value it concerns is skipped and checking goes on; a
        syntax error or the depth bound ends the list as its last entry.
        Raises ``UnicodeDecodeError`` where ``validate`` would for a text
        without violations, and ``TypeError`` for another argument type.
        Builds nothing and does not change the descriptor."""

    def encode(self, arg0: object, /) -> bytes:
        """The JSON text of a plain Python value as this descriptor checks and
        types it: what ``from_python(value)`` and ``to_json_bytes()`` on a
        deep copy would give, keeping only the members the value holds (at
        every level), in the value's order. Raises what that ``from_python``
        would. No tree is built and the descriptor is not changed."""

    def decode_lines(self, arg0: _LinesSource, /) -> JsonLinesReader:
        """An iterator over a JSON Lines text (a path or a binary file object,
        as ``iter_json_lines`` takes) that gives, for each line that holds
        more than whitespace, what ``decode`` gives for that line. A line that
        fails raises what ``iter_json_lines`` would raise for it, its position
        in the whole text and ``filename`` included (text after a line's
        value among them); the next call goes on with the line after it. Lines are independent of each other and the
        descriptor is not changed."""

    def __reduce__(self) -> tuple[object, tuple[type], object]:
        """``(copyreg.__newobj__, (type(self),), self.__getstate__())``: what
        ``pickle`` and ``copy`` use, for every protocol. A plain
        ``JsonDescriptor`` raises ``TypeError``: it cannot be made again."""

    def __getstate__(self) -> tuple[bytes, object]:
        """``(snapshot, instance state)``: a versioned binary snapshot of the
        whole value and schema, and for a Python subclass what
        ``object.__getstate__`` gives (its ``__dict__`` and slots), else
        ``None``."""

    def __setstate__(self, arg0: object, /) -> None:
        """Restores what ``__getstate__`` gave into a descriptor of the same
        kind that is still as constructed (as ``pickle`` and ``copy`` make
        them). A state of another shape, or an instance state the descriptor
        cannot take (attributes without a ``__dict__``, a slot its class does
        not have), raises ``TypeError``; a snapshot that
        cannot be restored (of another kind, damaged, of a newer format, into
        a descriptor no longer as constructed) raises ``ValueError`` with a
        message starting ``snapshot: ``."""

class JsonLinesReader:
    """What ``iter_json_lines`` returns: an iterator over a JSON Lines text,
    one JSON value per line.

    ``__next__`` reads the next line that holds more than whitespace into
    the descriptor, as ``from_json`` would, and returns its value as
    ``to_python`` gives it, holding exactly what the line holds: members
    that the line leaves out, which the descriptor keeps from earlier lines,
    are left out of the value too. A line that fails raises
    ``JsonReadError`` (see there for its position), and so does text other
    than whitespace after a line's value ("format error: text after the
    value"); a line that holds bytes that are not UTF-8 raises the
    ``UnicodeDecodeError`` that ``to_python`` raises, with ``line``,
    ``offset`` (of the line's first byte) and ``filename`` added. The next
    call goes on with the line after it. The text is read in chunks, so
    memory follows the longest line, not the file. The reader keeps the
    descriptor and the file object alive; the descriptor may be used in any
    way between two lines. It cannot be constructed directly.
    """

    def __init__(self, no_constructor: Never, /) -> None: ...
    def __iter__(self) -> JsonLinesReader: ...
    def __next__(self) -> Any: ...

class JsonVariantDescriptor(JsonDescriptor):
    """Holds a value of any kind, decided by the text it reads."""

    def __init__(self) -> None: ...
    def get_value(self) -> JsonDescriptor:
        """A new copy of the value held, as the class of its kind."""

    def get_type(self) -> int:
        """The kind code: 0 null (also when empty), 1 bool, 2 int, 3 float,
        4 string, 5 object, 6 list."""

    def load(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def save(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def __str__(self) -> str: ...
    def __repr__(self) -> str: ...
    def to_json(self) -> str: ...
    def to_json_bytes(self) -> bytes: ...
    def from_json(self, arg0: _Text, /) -> None: ...
    def iter_json_lines(self, arg0: _LinesSource, /) -> JsonLinesReader: ...

class JsonNullDescriptor(JsonDescriptor):
    """The JSON value null."""

    def __init__(self) -> None: ...
    def load(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def save(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def __str__(self) -> str: ...
    def __repr__(self) -> str: ...
    def to_json(self) -> str: ...
    def to_json_bytes(self) -> bytes: ...
    def from_json(self, arg0: _Text, /) -> None: ...
    def iter_json_lines(self, arg0: _LinesSource, /) -> JsonLinesReader: ...

class JsonBoolDescriptor(JsonDescriptor):
    """A JSON boolean."""

    def __init__(self) -> None: ...
    @property
    def value(self) -> bool: ...
    @value.setter
    def value(self, arg0: bool, /) -> None: ...
    def load(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def save(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def __str__(self) -> str: ...
    def __repr__(self) -> str: ...
    def to_json(self) -> str: ...
    def to_json_bytes(self) -> bytes: ...
    def from_json(self, arg0: _Text, /) -> None: ...
    def iter_json_lines(self, arg0: _LinesSource, /) -> JsonLinesReader: ...

class JsonIntDescriptor(JsonDescriptor):
    """A JSON integer, held as a 64-bit signed integer."""

    def __init__(self) -> None: ...
    @property
    def value(self) -> int:
        """Set to an int (or an object with ``__index__``); one outside the
        64-bit range raises ``OverflowError`` "error converting to int: not in
        the 64-bit range [-9223372036854775808, 9223372036854775807]"."""
    @value.setter
    def value(self, arg0: int, /) -> None: ...
    def load(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def save(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def __str__(self) -> str: ...
    def __repr__(self) -> str: ...
    def to_json(self) -> str: ...
    def to_json_bytes(self) -> bytes: ...
    def from_json(self, arg0: _Text, /) -> None: ...
    def iter_json_lines(self, arg0: _LinesSource, /) -> JsonLinesReader: ...

class JsonFloatDescriptor(JsonDescriptor):
    """A JSON number with a fraction or exponent, held as a 32-bit float."""

    def __init__(self) -> None: ...
    @property
    def value(self) -> float:
        """Set to a float rounded to 32 bits. A finite value too large for
        that (an int too large for a float too) raises ``ValueError`` "error
        converting to double", as reading its text does; infinity and NaN
        are held, and refused when written."""
    @value.setter
    def value(self, arg0: float, /) -> None: ...
    def load(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def save(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def __str__(self) -> str: ...
    def __repr__(self) -> str: ...
    def to_json(self) -> str: ...
    def to_json_bytes(self) -> bytes: ...
    def from_json(self, arg0: _Text, /) -> None: ...
    def iter_json_lines(self, arg0: _LinesSource, /) -> JsonLinesReader: ...

class JsonStringDescriptor(JsonDescriptor):
    """A JSON string, held as bytes and shown to Python as UTF-8 text."""

    def __init__(self) -> None: ...
    @property
    def value(self) -> str: ...
    @value.setter
    def value(self, arg0: _Text, /) -> None: ...
    def load(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def save(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def __str__(self) -> str: ...
    def __repr__(self) -> str: ...
    def to_json(self) -> str: ...
    def to_json_bytes(self) -> bytes: ...
    def from_json(self, arg0: _Text, /) -> None: ...
    def iter_json_lines(self, arg0: _LinesSource, /) -> JsonLinesReader: ...

class JsonObjectMembers:
    """A snapshot of an object's members, sorted by name (from ``get_members``).

    It cannot be constructed from Python. Its descriptors are references into
    the object, which stays alive as long as they do. Being a view rather
    than a value, it cannot be pickled or copied (``TypeError``): pickle the
    object instead.
    """

    def __init__(self, no_constructor: Never, /) -> None: ...
    def __iter__(self) -> Iterator[tuple[str, JsonDescriptor]]: ...

class JsonObjectDescriptor(JsonDescriptor):
    """A JSON object with named members: a schema and a value holder at once."""

    def __init__(self) -> None: ...
    @property
    def allow_undefined_members(self) -> bool: ...
    @allow_undefined_members.setter
    def allow_undefined_members(self, arg0: bool, /) -> None: ...
    @overload
    def add_member(self, arg0: _Text, arg1: JsonDescriptor, /) -> None:
        """Adds a copy of the descriptor as an optional member."""

    @overload
    def add_member(self, arg0: _Text, arg1: JsonDescriptor, arg2: bool, /) -> None:
        """Adds a copy of the descriptor as a member, mandatory when ``arg2``."""

    def get_member(self, arg0: _Text, /) -> JsonDescriptor:
        """The first member of that name, as a reference into the object.

        The object lives as long as the reference does; while it lives,
        asking again gives the same reference. Raises ``RuntimeError``
        "member not found" for an unknown name.
        """

    def get_members(self) -> JsonObjectMembers: ...
    def set_members(self, arg0: JsonObjectMembers, /) -> None:
        """Appends a mandatory copy of every entry, in name order."""

    def load(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def save(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def __str__(self) -> str: ...
    def __repr__(self) -> str: ...
    def to_json(self) -> str: ...
    def to_json_bytes(self) -> bytes: ...
    def from_json(self, arg0: _Text, /) -> None: ...
    def iter_json_lines(self, arg0: _LinesSource, /) -> JsonLinesReader: ...

# The overloads are tried in this order at run time: True and False give a
# JsonBoolDescriptor, other ints a JsonIntDescriptor (OverflowError outside
# the 64-bit range). A bool statically typed
# as int still gives a JsonBoolDescriptor, which is why mypy calls the first
# two overloads overlapping.
@overload
def get_descriptor(arg0: bool, /) -> JsonBoolDescriptor: ...  # type: ignore[overload-overlap]
@overload
def get_descriptor(arg0: int, /) -> JsonIntDescriptor: ...
@overload
def get_descriptor(arg0: float, /) -> JsonFloatDescriptor:
    """A finite float too large for 32 bits raises ``ValueError``."""

@overload
def get_descriptor(arg0: _Text, /) -> JsonStringDescriptor: ...
def learn(source: _LinesSource | Iterable[Any], *, strict: bool = False) -> JsonDescriptor:
    """A descriptor that accepts every document of ``source``: an iterable of
    JSON texts (``str`` or ``bytes``) or of Python values, or a JSON Lines text
    as ``iter_json_lines`` takes it (a path or a binary file object). A member
    present and not null in every object at its place is mandatory, every
    other one optional; ints and floats together give a float, other mixes
    and members only ever null a variant. With ``strict``, every object
    refuses members it does not have. An empty source raises ``ValueError``."""

def from_json_schema(
    schema: dict[str, Any] | bool | _Text, /, *, ignore_unsupported: bool = False
) -> JsonDescriptor:
    """A descriptor that reads what the JSON Schema ``schema`` (a ``dict``, a
    ``bool``, or its JSON text) accepts, as far as descriptors can say it; the
    schema ``to_json_schema`` writes comes back as a descriptor that checks
    the same documents. ``ValueError`` for what they cannot say, naming the
    keyword and its place as a JSON Pointer (``unsupported keyword "enum" at
    /properties/id/enum``); with ``ignore_unsupported``, such keywords are
    left out instead. Text that is no JSON raises ``JsonReadError``."""

class JsonListDescriptor(JsonDescriptor):
    """A JSON array whose items are read through an item template."""

    def __init__(self) -> None: ...
    def set_item_descriptor(self, arg0: JsonDescriptor, /) -> None:
        """Every item is read through a copy of this descriptor."""

    @property
    def allow_null_values(self) -> bool: ...
    @allow_null_values.setter
    def allow_null_values(self, arg0: bool, /) -> None: ...
    def load(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def save(self, arg0: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> bool: ...
    def __str__(self) -> str: ...
    def __repr__(self) -> str: ...
    def to_json(self) -> str: ...
    def to_json_bytes(self) -> bytes: ...
    def from_json(self, arg0: _Text, /) -> None: ...
    def iter_json_lines(self, arg0: _LinesSource, /) -> JsonLinesReader: ...
    def __getitem__(self, arg0: SupportsIndex, /) -> JsonDescriptor:
        """A new copy of the item; ``IndexError`` outside ``0 <= i < len()``."""

    def __setitem__(self, arg0: SupportsIndex, arg1: JsonDescriptor, /) -> None:
        """The item becomes a copy of the descriptor; ``IndexError``
        "index not found." outside ``0 <= i < len()``."""

    def __iadd__(self, arg0: JsonDescriptor, /) -> JsonListDescriptor:
        """Appends a copy of the descriptor and returns the list itself."""

    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[JsonDescriptor]:
        """New copies of the items, in order, as indexing gives them."""

# Byte ranges of JSON Lines files, for checking one file on several processes.

_Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

def line_aligned_ranges(path: _Path, chunk_bytes: int) -> list[tuple[int, int]]:
    """Byte ranges ``(start, end)`` of about ``chunk_bytes`` that cover the file
    in order, each ending just after a newline (the last at the end of the file)."""

def open_range(path: _Path, start: int, end: int) -> io.RawIOBase:
    """A binary file object reading the bytes ``[start, end)`` of the file, as
    ``iter_json_lines`` and ``decode_lines`` take it."""

def newlines_before(path: _Path, offsets: list[int]) -> list[int]:
    """The count of newlines in the file before each of the ascending offsets."""
