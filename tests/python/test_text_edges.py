"""Reads of text in memory at the edges of the scans that look at many bytes
at once: whitespace runs of every length around a block of sixteen, names
and strings that end where their text ends (at the end of a memory page
too), escapes right after a plain run, and non-ASCII strings of every
character width, valid or not."""
import ctypes
import json
import mmap

import pytest

import velkin2_core as vk

# Runs of each kind, cut to every length up to 40.
RUN_KINDS = {
    "blanks": " " * 40,
    "line and indentation": "\n" + " " * 39,
    "crlf and indentation": "\r\n" + " " * 38,
    "tabs and blanks": "\t \t  " * 8,
    "blanks then a line end": " " * 39 + "\n",
    "every kind": " \t\r\n" * 10,
}
LENGTHS = range(41)


def decode_every_way(make, text):
    """decode of bytes, str and memoryview, and from_json + to_python: all
    must agree, and that is what is returned."""
    data = text.encode()
    got = make().decode(data)
    assert make().decode(text) == got
    assert make().decode(memoryview(data)) == got
    tree = make()
    tree.from_json(data)
    assert tree.to_python() == got
    make().validate(data)
    return got


def read_error(make, text):
    """The JsonReadError of decode, checked to be the same for validate and
    from_json; as (message, offset, line, column)."""
    found = []
    for read in (lambda d: make().decode(d), lambda d: make().validate(d),
                 lambda d: make().from_json(d)):
        with pytest.raises(vk.JsonReadError) as caught:
            read(text.encode())
        e = caught.value
        found.append((str(e), e.offset, e.line, e.column))
    assert found[0] == found[1] == found[2]
    return found[0]


def position_of(text, index):
    """(offset, line, column) of the character at `index`, in bytes."""
    before = text[:index].encode()
    line_start = before.rfind(b"\n") + 1
    return len(before), before.count(b"\n") + 1, len(before) - line_start + 1


@pytest.mark.parametrize("kind", RUN_KINDS)
def test_whitespace_runs_of_every_length_between_tokens_and_at_the_end(kind):
    for n in LENGTHS:
        ws = RUN_KINDS[kind][:n]
        text = ws + '{' + ws + '"a"' + ws + ':' + ws + '[1,' + ws + 'true' + ws + ',"x"' + ws + ']' + ws + '}' + ws
        assert decode_every_way(vk.JsonVariantDescriptor, text) == {"a": [1, True, "x"]}, (kind, n)


@pytest.mark.parametrize("kind", RUN_KINDS)
def test_a_bad_character_after_a_whitespace_run_is_where_the_run_ends(kind):
    for n in LENGTHS:
        ws = RUN_KINDS[kind][:n]
        text = "[1," + ws + "x]"
        expected = ("error parsing json",) + position_of(text, text.index("x"))
        assert read_error(vk.JsonVariantDescriptor, text) == expected, (kind, n)


@pytest.mark.parametrize("kind", RUN_KINDS)
def test_a_text_that_ends_in_a_whitespace_run_ends_the_value(kind):
    for n in LENGTHS:
        ws = RUN_KINDS[kind][:n]
        text = '{"a":' + ws
        expected = ("error parsing json",) + position_of(text, len(text))
        assert read_error(vk.JsonVariantDescriptor, text) == expected, (kind, n)


@pytest.mark.parametrize("n", range(0, 40))
def test_names_and_strings_of_every_length(n):
    name, value = "k" * n, "v" * n
    text = '{"' + name + '": "' + value + '", "z": ["' + value + '"]}'
    assert decode_every_way(vk.JsonVariantDescriptor, text) == {name: value, "z": [value]}
    learned = vk.JsonObjectDescriptor()
    learned.from_json(text)
    assert learned.decode(text) == {name: value, "z": [value]}


@pytest.mark.parametrize("n", range(0, 40))
def test_an_escape_right_after_a_plain_run(n):
    plain = "p" * n
    for escape, decoded in [("\\n", "\n"), ('\\"', '"'), ("\\u00e9", "\u00e9"), ("\\ud83d\\ude00", "\U0001F600")]:
        text = '["' + plain + escape + '", "' + escape + plain + '"]'
        assert decode_every_way(vk.JsonVariantDescriptor, text) == [plain + decoded, decoded + plain]


@pytest.mark.parametrize("n", range(0, 40))
def test_a_bad_escape_right_after_a_plain_run(n):
    plain = "p" * n
    text = '{"a": "' + plain + '\\q"}'
    expected = ("escape sequence not implemented",) + position_of(text, text.index("q"))
    assert read_error(vk.JsonVariantDescriptor, text) == expected
    text = '{"' + plain + '\\uDC00": 1}'
    message = "lone surrogate escape \\uDC00: only a high and low surrogate pair has a UTF-8 form"
    assert read_error(vk.JsonVariantDescriptor, text) == (message,) + position_of(text, text.index(":") - 1)


# ---------------------------------------------------------------- the end of a page

PAGE = mmap.PAGESIZE


@pytest.fixture(scope="module")
def page_end():
    """A writable page followed by one that may not be read: text put at the
    end of the first is read with nothing readable after it."""
    mapped = mmap.mmap(-1, 2 * PAGE)
    address = ctypes.addressof(ctypes.c_char.from_buffer(mapped))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    if libc.mprotect(ctypes.c_void_p(address + PAGE), PAGE, 0) != 0:
        pytest.skip("mprotect refused")

    def at_end(data):
        mapped[PAGE - len(data):PAGE] = data
        return memoryview(mapped)[PAGE - len(data):PAGE]

    return at_end


@pytest.mark.parametrize("n", range(0, 20))
def test_text_that_ends_at_the_end_of_a_page(page_end, n):
    variant = vk.JsonVariantDescriptor()
    for text, expected in [
        ('"' + "s" * n + '"', "s" * n),
        ('{"' + "k" * n + '":1}', {"k" * n: 1}),
        ("[1" + " " * n + "]", [1]),
        ("[" + "\n" + " " * n + "true]", [True]),
        ('"' + "\u00e9" * n + '"', "\u00e9" * n),
        ('"' + three_byte_run(n) + '"', three_byte_run(n)),
        ('{"' + three_byte_run(n) + '":1}', {three_byte_run(n): 1}),
    ]:
        assert variant.decode(page_end(text.encode())) == expected, text
        variant.validate(page_end(text.encode()))
    for text in ['"' + "s" * n, '{"' + "k" * n, '["' + "s" * n + "\\"]:
        with pytest.raises(vk.JsonReadError) as caught:
            variant.decode(page_end(text.encode()))
        assert str(caught.value) == "error converting to string"
        assert caught.value.offset == len(text.encode())


# ---------------------------------------------------------------- non-ASCII strings

WIDTHS = ["a", "\u00e9", "\u00ff", "\u0100", "\u07ff", "\u0800", "\u65e5", "\ufffd", "\uffff",
          "\U00010000", "\U0001F600", "\U0010FFFF"]


@pytest.mark.parametrize("n", range(1, 40))
def test_non_ascii_strings_of_every_width_and_length(n):
    texts = []
    for i, widest in enumerate(WIDTHS):
        texts.append((widest * n)[:n])
        texts.append(("a" * (n - 1) + widest)[:n])
        texts.append("".join(WIDTHS[(i + j) % (i + 1)] for j in range(n)))
    for ensure_ascii in (False, True):  # as UTF-8, and as \u escapes
        doc = json.dumps(texts, ensure_ascii=ensure_ascii)
        got = decode_every_way(vk.JsonVariantDescriptor, doc)
        assert got == texts
        assert [s.isascii() for s in got] == [s.isascii() for s in texts]


@pytest.mark.parametrize("widest", ["\u00e9", "\u0100", "\u65e5", "\U0001F600"], ids=["2", "2 past ff", "3", "4"])
def test_the_widest_character_at_every_place_of_texts_up_to_40_bytes(widest):
    # The str's kind and length come from a count over the text's bytes in
    # blocks of sixteen and in words of eight: the character is at each place
    # of them, after ASCII or two-byte filler.
    texts = []
    for filler in ["a", "\u00e9"]:
        for n in range(0, 40):
            for i in range(n + 1):
                texts.append(filler * i + widest + filler * (n - i))
    texts = [t for t in texts if len(t.encode()) <= 40]
    got = decode_every_way(vk.JsonVariantDescriptor, json.dumps(texts, ensure_ascii=False))
    assert got == texts


BAD_UTF8 = [
    b"\xc3",              # cut short
    b"\xc3(",             # not a continuation
    b"\xc0\x80",          # overlong two bytes
    b"\xe0\x80\x80",      # overlong three bytes
    b"\xed\xa0\x80",      # a surrogate
    b"\xe6\x97",          # three bytes cut short
    b"\xe6(\xa5",
    b"\xf0\x8f\xbf\xbf",  # overlong four bytes
    b"\xf4\x90\x80\x80",  # past U+10FFFF
    b"\xf8\x88\x80\x80\x80",
    b"\x80",              # a lone continuation
    b"\xff",
]


@pytest.mark.parametrize("bad", BAD_UTF8, ids=[b.hex() for b in BAD_UTF8])
def test_text_that_is_not_utf8_fails_as_the_interpreter_decodes_it(bad):
    for before in [b"", b"ab", "\u00e9".encode(), "\u65e5\u672c".encode() * 3, "\U0001F600".encode()]:
        for after in [b"", b"x", "\u65e5\u672c\u8a9e".encode() * 2, b"abcd" * 5]:
            raw = before + bad + after
            with pytest.raises(UnicodeDecodeError) as caught:
                vk.JsonVariantDescriptor().decode(b'["' + raw + b'"]')
            with pytest.raises(UnicodeDecodeError) as expected:
                raw.decode("utf-8")
            assert str(caught.value) == str(expected.value)


# Three-byte characters at the edges of their range (U+0800, next to the
# surrogates, U+FFFF), for runs decoded eight characters (24 bytes) at a time.
THREE_BYTE = ["\u65e5", "\u0800", "\ud7ff", "\ue000", "\uffff", "\u672c", "\u8a9e"]


def three_byte_run(n):
    return "".join(THREE_BYTE[i % len(THREE_BYTE)] for i in range(n))


def decodes_as_the_interpreter_does(raw):
    """decode and validate of raw as a string, and as a name, against
    raw.decode(): the same str, or the same UnicodeDecodeError."""
    try:
        expected = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        for text in [b'["' + raw + b'"]', b'{"' + raw + b'": 1}']:
            for read in (vk.JsonVariantDescriptor().decode, vk.JsonVariantDescriptor().validate):
                with pytest.raises(UnicodeDecodeError) as caught:
                    read(text)
                assert str(caught.value) == str(error), raw
        return
    assert vk.JsonVariantDescriptor().decode(b'["' + raw + b'", {"' + raw + b'": 1}]') == [expected, {expected: 1}]
    vk.JsonVariantDescriptor().validate(b'["' + raw + b'"]')


@pytest.mark.parametrize("n", range(0, 52))
def test_three_byte_runs_of_every_length_and_place(n):
    # After 0-3 bytes of another width (every place of the run against a
    # block), ending in another width or in the text, and broken by another
    # width at each of its characters.
    run = three_byte_run(n)
    texts = []
    for before in ["", "a", "ab", "\u00e9", "abc"]:
        for after in ["", "z", "\u00e9", "\U0001F600", "\u65e5"]:
            texts.append(before + run + after)
    for i in range(n):
        for other in ["a", "\u00e9", "\U0001F600"]:
            texts.append(run[:i] + other + run[i + 1:])
    for ensure_ascii in (False, True):
        doc = json.dumps(texts, ensure_ascii=ensure_ascii)
        assert decode_every_way(vk.JsonVariantDescriptor, doc) == texts
    doc = json.dumps({text: i for i, text in enumerate(texts)}, ensure_ascii=False)
    assert decode_every_way(vk.JsonVariantDescriptor, doc) == json.loads(doc)


# Bytes that make a sequence of a three-byte run not strict UTF-8, or of
# another width.
RUN_BREAKERS = [
    b"\xe0\x9f\xbf",  # overlong, just below U+0800
    b"\xed\xa0\x80",  # the first surrogate
    b"\xed\xbf\xbf",  # the last one
    b"\xe6\x97(",     # no third byte
    b"\xe6(\xa5",     # no second byte
    b"\xe6\x97",      # cut short
    b"\xf0\x9f\x98",  # four bytes cut short
    b"\xc3(",
    b"\x80",
    b"\xff",
]


@pytest.mark.parametrize("bad", RUN_BREAKERS, ids=[b.hex() for b in RUN_BREAKERS])
def test_bad_bytes_at_every_place_of_a_three_byte_run(bad):
    run = three_byte_run(20).encode()
    for before in [b"", b"a", b"ab"]:
        for i in range(0, 21):
            decodes_as_the_interpreter_does(before + run[:3 * i] + bad + run[3 * i:])


@pytest.mark.parametrize("byte", [b"A", b"\x80", b"\xbf", b"\xc3", b"\xe0", b"\xed", b"\xef", b"\xf0", b"\xff"],
                         ids=lambda b: b.hex())
def test_each_byte_of_a_three_byte_run_changed(byte):
    # Valid or not, decode gives what the interpreter's decoder gives.
    run = three_byte_run(17).encode()
    for i in range(len(run)):
        decodes_as_the_interpreter_does(run[:i] + byte + run[i + 1:])


def test_long_names_alike_at_both_ends_stay_apart():
    # Names of one length and the same first and last eight bytes, differing
    # only between them, met again and again.
    names = ["abcdefgh" + middle + "stuvwxyz" for middle in
             ["", "1", "2", "12345678", "12345679", "x" * 40, "x" * 39 + "y", "y" + "x" * 39]]
    doc = {name: i for i, name in enumerate(names)}
    text = json.dumps([doc, doc, {name: -i for i, name in enumerate(reversed(names))}])
    got = decode_every_way(vk.JsonVariantDescriptor, text)
    assert got == json.loads(text)
    assert [list(d) for d in got] == [names, names, list(reversed(names))]


# \u escapes of three-byte characters (decoded four, 24 bytes, at a time),
# with digits of both cases, and the escapes that may break such a run.
THREE_BYTE_ESCAPES = ["\\u65e5", "\\u9AD8", "\\u0800", "\\uFFFF", "\\ud7ff", "\\uE000", "\\u672C"]
# The last three only look like \\u escapes.
RUN_BREAKING_ESCAPES = ["\\u07ff", "\\u00e9", "\\u0041", "\\ud83d\\ude00", "\\uD83D\\uDE00", "\\n", "\\/", '\\"', "x", "\u65e5",
                        "\\\\u65e5", "\\nu65e5", "0123456789abcdef"]


def escape_run(n):
    return "".join(THREE_BYTE_ESCAPES[i % len(THREE_BYTE_ESCAPES)] for i in range(n))


@pytest.mark.parametrize("n", range(0, 30))
def test_runs_of_unicode_escapes_broken_at_every_place(n):
    run = [THREE_BYTE_ESCAPES[i % len(THREE_BYTE_ESCAPES)] for i in range(n)]
    literals = []
    for before in ["", "a", "\\n"]:
        for after in ["", "z", "\\u00e9", "\\ud83d\\ude00"]:
            literals.append(before + "".join(run) + after)
    for i in range(n):
        for other in RUN_BREAKING_ESCAPES:
            literals.append("".join(run[:i] + [other] + run[i + 1:]))
    doc = "[" + ", ".join('"' + literal + '"' for literal in literals) + "]"
    assert decode_every_way(vk.JsonVariantDescriptor, doc) == json.loads(doc)
    # As names too, each once (literals that decode alike would be one name twice).
    distinct = list({json.loads('"' + literal + '"'): literal for literal in literals}.values())
    names = "{" + ", ".join('"' + literal + '": %d' % i for i, literal in enumerate(distinct)) + "}"
    assert decode_every_way(vk.JsonVariantDescriptor, names) == json.loads(names)


# A character next to the digits and letters in ASCII (or past it) in place
# of each digit of \\u65e5.
BAD_DIGIT_ESCAPES = [("\\u" + "65e5"[:k] + c + "65e5"[k + 1:], 2 + k, "escape sequence not implemented")
                     for k in range(4) for c in ["/", ":", "@", "G", "`", "g", "X", "\u00e9"]]


@pytest.mark.parametrize("bad, at, message", BAD_DIGIT_ESCAPES + [
    ("\\udc00", 6, "lone surrogate escape \\uDC00: only a high and low surrogate pair has a UTF-8 form"),
    ("\\ud83d\\u65e5", 12, "lone surrogate escape \\uD83D: only a high and low surrogate pair has a UTF-8 form"),
    ("\\ud83dx", 6, "lone surrogate escape \\uD83D: only a high and low surrogate pair has a UTF-8 form"),
    ("\\q", 1, "escape sequence not implemented"),
], ids=[bad for bad, _, _ in BAD_DIGIT_ESCAPES] + ["low surrogate", "high then not low", "high alone",
                                                    "unknown escape"])
def test_a_bad_escape_at_every_place_of_a_run_of_unicode_escapes(bad, at, message):
    for i in range(0, 10):
        for before in ["", "a"]:
            text = '["' + before + escape_run(i) + bad + escape_run(9) + '"]'
            place = len('["' + before + escape_run(i)) + at
            assert read_error(vk.JsonVariantDescriptor, text) == (message,) + position_of(text, place), (i, before)


@pytest.mark.parametrize("n", range(0, 12))
def test_a_run_of_unicode_escapes_cut_by_the_end_of_the_text(n):
    for cut in range(1, 7):
        text = '["' + escape_run(n) + "\\u65e5"[:cut]
        expected = ("error converting to string",) + position_of(text, len(text))
        assert read_error(vk.JsonVariantDescriptor, text) == expected, (n, cut)


@pytest.mark.parametrize("n", [40, 41, 42, 43, 100, 300])
def test_long_runs_of_escapes(n):
    # Runs longer than one batch of decoded escapes, of every width, and one
    # that breaks off at a bad escape.
    text = "".join(WIDTHS[i % len(WIDTHS)] for i in range(n))
    doc = json.dumps([text, "\u65e5" * n], ensure_ascii=True)
    assert decode_every_way(vk.JsonVariantDescriptor, doc) == [text, "\u65e5" * n]
    bad = '["' + "\\u65e5" * n + '\\u65eX"]'
    expected = ("escape sequence not implemented",) + position_of(bad, bad.index("X"))
    assert read_error(vk.JsonVariantDescriptor, bad) == expected
