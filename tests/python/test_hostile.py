"""Hostile and broken input: deep nesting, huge values, bytes that are not
UTF-8, files that cannot be read or written, and memory use over many reads.
None of it may crash the interpreter, hang, leak or lose data."""
import json
import os
from pathlib import Path

import pytest

import velkin2_core as vk

from shared_data import DATA
from support import asan_loaded, learned
TOO_DEEP = "format error: nesting too deep"
NOT_FINITE = "error converting from float: not finite"


def read_error(descriptor, text):
    with pytest.raises(vk.JsonReadError) as caught:
        descriptor.from_json(text)
    return caught.value


# ------------------------------------------------------------------ nesting


def list_of_lists():
    lst = vk.JsonListDescriptor()
    lst.set_item_descriptor(vk.JsonListDescriptor())
    return lst


@pytest.mark.parametrize(
    "make, text",
    [
        (vk.JsonVariantDescriptor, "[" * 100000),
        (vk.JsonVariantDescriptor, '{"a":' * 100000),
        (vk.JsonVariantDescriptor, '[{"a":' * 50000),
        (vk.JsonVariantDescriptor, "[" * 100000 + "]" * 100000),
        (vk.JsonListDescriptor, "[" * 100000),
        (vk.JsonObjectDescriptor, '{"a":' * 100000),
        # A checking read whose member is a list reads the nesting below it.
        (lambda: learned('{"a":[]}'), '{"a":' + "[" * 100000),
        # Items read through a list template nest as well.
        (list_of_lists, "[" * 100000),
    ],
    ids=["lists", "objects", "mixed", "closed", "list", "object", "checking-read", "list-template"],
)
def test_deep_nesting_is_refused(make, text):
    error = read_error(make(), text)
    assert str(error) == TOO_DEEP
    assert error.offset < 6 * 1025  # stopped at the limit, not at the end


@pytest.mark.parametrize(
    "make, open_, close",
    [
        (vk.JsonVariantDescriptor, "[", "]"),
        (vk.JsonVariantDescriptor, '{"a":', "}"),
        (vk.JsonListDescriptor, "[", "]"),
        (vk.JsonObjectDescriptor, '{"a":', "}"),
    ],
)
def test_nesting_limit_is_1024_levels(make, open_, close):
    deepest = open_ * 1024 + "1" + close * 1024
    descriptor = make()
    descriptor.from_json(deepest)
    assert descriptor.to_json() == deepest
    assert str(read_error(make(), open_ * 1025 + "1" + close * 1025)) == TOO_DEEP


# ------------------------------------------------------------- huge values

TEN_MB = 10 * 2**20


@pytest.mark.parametrize(
    "value",
    ["x" * TEN_MB, "é\n\"\\\x01" * (TEN_MB // 8), "\U0001F600" * (TEN_MB // 4)],
    ids=["plain", "escapes", "astral"],
)
def test_ten_megabyte_string_round_trips(value):
    text = json.dumps(value, ensure_ascii=False)
    s = vk.JsonStringDescriptor()
    s.from_json(text)
    assert s.value == value
    assert s.to_json() == text
    v = vk.JsonVariantDescriptor()
    v.from_json(json.dumps([value]))  # \uXXXX escapes, surrogate pairs included
    assert v.get_value()[0].get_value().value == value


def test_ten_megabyte_member_name():
    name = "n" * TEN_MB
    text = json.dumps({name: 1, "b": 2})
    o = learned(text)
    assert o.get_member(name).value == 1
    o.from_json(json.dumps({"b": 3, name: 4}))  # checking read finds it again
    assert o.get_member(name).value == 4
    assert o.to_json() == json.dumps({name: 4, "b": 3}, separators=(",", ":"))
    o.allow_undefined_members = False
    other = name[:-1] + "m"
    assert str(read_error(o, json.dumps({other: 1}))) == f"member {other} is not defined."


MEGA_DIGITS = "7" * 2**20


@pytest.mark.parametrize(
    "make, text, message",
    [
        (vk.JsonVariantDescriptor, MEGA_DIGITS, "error converting to int"),
        (vk.JsonVariantDescriptor, "-" + MEGA_DIGITS, "error converting to int"),
        (vk.JsonVariantDescriptor, "[1," + MEGA_DIGITS + "]", "error converting to int"),
        (vk.JsonVariantDescriptor, '{"n":' + MEGA_DIGITS + "}", "error converting to int"),
        (vk.JsonIntDescriptor, MEGA_DIGITS, "error converting to int"),
        (vk.JsonVariantDescriptor, MEGA_DIGITS + ".5", "error converting to double"),
        (vk.JsonVariantDescriptor, "1e" + MEGA_DIGITS, "error converting to double"),
        (vk.JsonFloatDescriptor, MEGA_DIGITS, "error converting to double"),
    ],
)
def test_megabyte_number_is_refused(make, text, message):
    assert str(read_error(make(), text)) == message


@pytest.mark.parametrize(
    "text, value",
    [
        ("0." + "0" * 2**20 + "1", 0.0),  # below the float range: rounds to zero
        ("1." + "0" * 2**20, 1.0),
        ("-0.5" + "0" * 2**20, -0.5),
    ],
)
def test_megabyte_number_in_range_reads(text, value):
    f = vk.JsonFloatDescriptor()
    f.from_json(text)
    assert f.value == value
    v = vk.JsonVariantDescriptor()
    v.from_json(text)
    assert v.get_type() == 3 and v.get_value().value == value


# ------------------------------------------------------------------ NUL bytes


@pytest.mark.parametrize("text", ['"a\x00b"', '"a\\u0000b"', '"a\\000b"', '"a\\x00b"'])
def test_nul_inside_a_string_is_kept(text):
    s = vk.JsonStringDescriptor()
    s.from_json(text)
    assert s.value == "a\x00b"
    assert s.to_json() == '"a\\u0000b"'


def test_nul_inside_a_member_name_is_kept():
    o = learned('{"a\\u0000b":1,"a":2}')
    assert [name for name, _ in o.get_members()] == ["a", "a\x00b"]
    assert o.get_member("a\x00b").value == 1
    assert o.get_member("a").value == 2
    assert o.to_json() == '{"a\\u0000b":1,"a":2}'
    o.from_json('{"a":3,"a\\u0000b":4}')
    assert o.get_member("a\x00b").value == 4


def mandatory_nul_member():
    o = vk.JsonObjectDescriptor()
    o.add_member("a\x00b", vk.JsonIntDescriptor(), True)
    return o


def closed_schema():
    o = learned('{"x":1}')
    o.allow_undefined_members = False
    return o


@pytest.mark.parametrize(
    "make, text, message",
    [
        (mandatory_nul_member, "{}", "member a\x00b is mandatory."),
        (mandatory_nul_member, '{"a\\u0000b":null}', "member a\x00b is mandatory."),
        (closed_schema, '{"a\\u0000b":1}', "member a\x00b is not defined."),
        (lambda: learned('{"a\\u0000b":1}'), '{"a\\u0000b":1,"a\\u0000b":2}',
         "duplicated definition found for member a\x00b"),
    ],
)
def test_failure_message_keeps_a_nul_in_a_name(make, text, message):
    assert str(read_error(make(), text)) == message


# ------------------------------------------------------------ invalid UTF-8

INVALID_UTF8 = [b"\xff", b"\xe6\x97", b"\xed\xa0\x80", b"\xc0\xaf", b"a\x80b"]


def load_bytes(descriptor, tmp_path, data):
    path = tmp_path / "doc.json"
    path.write_bytes(data)
    assert descriptor.load(str(path)) is True


@pytest.mark.parametrize("raw", INVALID_UTF8)
def test_invalid_utf8_string_raises_on_access_only(tmp_path, raw):
    s = vk.JsonStringDescriptor()
    load_bytes(s, tmp_path, b'"' + raw + b'"')
    for _ in range(3):
        with pytest.raises(UnicodeDecodeError):
            s.value
        with pytest.raises(UnicodeDecodeError):
            s.to_json()
    s.value = "fine"
    assert s.to_json() == '"fine"'

    v = vk.JsonVariantDescriptor()
    load_bytes(v, tmp_path, b'[1,"' + raw + b'",3]')
    items = v.get_value()
    assert len(items) == 3 and items[2].get_value().value == 3
    with pytest.raises(UnicodeDecodeError):
        items[1].get_value().value
    with pytest.raises(UnicodeDecodeError):
        str(v)


@pytest.mark.parametrize("text", ['"\\xFF"', '"\\377"', '"a\\xC0\\xAFb"'])
def test_escapes_that_make_invalid_utf8(text):
    s = vk.JsonStringDescriptor()
    s.from_json(text)
    with pytest.raises(UnicodeDecodeError):
        s.value


@pytest.mark.parametrize("raw", INVALID_UTF8)
def test_invalid_utf8_member_name(tmp_path, raw):
    o = vk.JsonObjectDescriptor()
    load_bytes(o, tmp_path, b'{"ok":1,"' + raw + b'":2}')
    assert o.get_member("ok").value == 1
    with pytest.raises(UnicodeDecodeError):
        list(o.get_members())
    with pytest.raises(UnicodeDecodeError):
        o.to_json()
    # A checking read still finds the member by its bytes.
    load_bytes(o, tmp_path, b'{"' + raw + b'":5,"ok":6}')
    assert o.get_member("ok").value == 6
    # A failure whose message names such a member is still a read error; the
    # bytes that are not UTF-8 show as escapes.
    o.allow_undefined_members = False
    with pytest.raises(vk.JsonReadError) as caught:
        load_bytes(o, tmp_path, b'{"' + raw + b'":1,"\xfe":1}')
    assert str(caught.value) == "member \\xfe is not defined."


# ----------------------------------------------------------- member counts

MEMBERS = 100000


def numbered_object(count, prefix="k"):
    return "{" + ",".join(f'"{prefix}{i}":{i}' for i in range(count)) + "}"


@pytest.mark.parametrize("make", [vk.JsonObjectDescriptor, vk.JsonVariantDescriptor])
def test_hundred_thousand_members(make):
    text = numbered_object(MEMBERS)
    d = make()
    d.from_json(text)
    assert d.to_json() == text
    o = d if isinstance(d, vk.JsonObjectDescriptor) else d.get_value()
    names = [name for name, _ in o.get_members()]
    assert len(names) == MEMBERS and names == sorted(f"k{i}" for i in range(MEMBERS))
    assert o.get_member("k99999").value == 99999


def test_hundred_thousand_items():
    text = "[" + ",".join(["[1,{}]"] * MEMBERS) + "]"
    lst = vk.JsonListDescriptor()
    lst.from_json(text)
    assert len(lst) == MEMBERS
    assert lst.to_json() == text


# Name lookup in a checking read is a scan of the members, so its cost grows
# with the square of the member count; these stay at a count that runs fast.
CHECKED_MEMBERS = 10000


def test_checking_read_of_many_members():
    text = numbered_object(CHECKED_MEMBERS)
    o = learned(text)
    shuffled = "{" + ",".join(f'"k{i}":{i + 1}' for i in reversed(range(CHECKED_MEMBERS))) + "}"
    o.from_json(shuffled)
    assert o.get_member("k0").value == 1
    assert sum(1 for _ in o.get_members()) == CHECKED_MEMBERS
    # Many undefined members arriving at a small schema.
    small = learned('{"a":1}')
    small.from_json(numbered_object(CHECKED_MEMBERS, "u"))
    assert sum(1 for _ in small.get_members()) == CHECKED_MEMBERS + 1
    small.allow_undefined_members = False
    assert str(read_error(small, '{"a":1,"zz":2}')) == "member zz is not defined."


def test_repeated_name_many_times():
    text = "{" + ",".join(['"a":1'] * MEMBERS) + "}"
    o = learned(text)
    assert [name for name, _ in o.get_members()] == ["a"]
    assert o.to_json() == text
    assert str(read_error(o, text)) == "duplicated definition found for member a"


# ------------------------------------------------------------------- files


def directory(tmp_path):
    return tmp_path


def missing(tmp_path):
    return tmp_path / "missing.json"


def vanished(tmp_path):
    path = tmp_path / "gone.json"
    path.write_text("[1]")
    path.unlink()
    return path


def dangling_link(tmp_path):
    path = tmp_path / "link.json"
    path.symlink_to(tmp_path / "nowhere.json")
    return path


def unreadable(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads files whatever their mode")
    path = tmp_path / "secret.json"
    path.write_text("[1]")
    path.chmod(0)
    return path


@pytest.mark.parametrize("where", [directory, missing, vanished, dangling_link, unreadable])
@pytest.mark.parametrize(
    "make", [vk.JsonVariantDescriptor, vk.JsonObjectDescriptor, vk.JsonListDescriptor, vk.JsonIntDescriptor]
)
def test_load_of_what_cannot_be_read_is_false(tmp_path, where, make):
    descriptor = make()
    descriptor.from_json({vk.JsonObjectDescriptor: '{"a":1}', vk.JsonIntDescriptor: "5"}.get(make, "[5]"))
    before = descriptor.to_json()
    assert descriptor.load(str(where(tmp_path))) is False
    assert descriptor.to_json() == before


def test_save_where_nothing_can_be_written_is_false(tmp_path):
    d = vk.get_descriptor(1.5)
    assert d.save("/dev/full") is False
    assert d.save(str(tmp_path)) is False
    assert d.save(str(tmp_path / "no" / "such" / "dir.json")) is False
    assert sorted(os.listdir(tmp_path)) == []


def non_finite_float():
    f = vk.JsonFloatDescriptor()
    f.value = float("inf")
    return f


def non_finite_member():
    o = learned('{"a":1,"b":2.5}')
    o.get_member("b").value = float("nan")
    return o


def non_finite_item():
    lst = vk.JsonListDescriptor()
    lst.from_json("[1,2]")
    lst += vk.get_descriptor(float("-inf"))
    return lst


@pytest.mark.parametrize("make", [non_finite_float, non_finite_member, non_finite_item])
def test_failed_save_leaves_the_good_file(tmp_path, make):
    path = tmp_path / "doc.json"
    good = vk.JsonVariantDescriptor()
    good.from_json('{"good":[1,2,3]}')
    assert good.save(str(path)) is True
    bad = make()
    with pytest.raises(RuntimeError) as caught:
        bad.to_json()
    assert str(caught.value) == NOT_FINITE
    with pytest.raises(RuntimeError) as caught:
        bad.save(str(path))
    assert str(caught.value) == NOT_FINITE
    assert path.read_text() == '{"good":[1,2,3]}'
    assert os.listdir(tmp_path) == ["doc.json"]


def test_save_that_runs_out_of_space_leaves_the_good_file(tmp_path, run_python):
    # A file size limit makes the write fail part way, as a full disk would.
    done = run_python(
        f"""
        import os, resource, signal
        import velkin2_core as vk
        path = {str(tmp_path / "doc.json")!r}
        good = vk.JsonVariantDescriptor()
        good.from_json('{{"good":true}}')
        assert good.save(path)
        big = vk.JsonStringDescriptor()
        big.value = "y" * 100000
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        print(big.save(path))
        """,
        timeout=300,
    )
    assert done.returncode == 0, f"child failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    assert done.stdout.split() == ["False"]
    assert (tmp_path / "doc.json").read_text() == '{"good":true}'
    assert os.listdir(tmp_path) == ["doc.json"]


def test_save_replaces_a_good_file_whole(tmp_path):
    path = tmp_path / "doc.json"
    path.write_text("[" + "9," * 10000 + "9]")
    d = vk.JsonVariantDescriptor()
    d.from_json("[1]")
    assert d.save(str(path)) is True
    assert path.read_text() == "[1]"
    assert os.listdir(tmp_path) == ["doc.json"]


# ---------------------------------------------------------- fuzz findings

# Inputs the fuzzer (fuzz/fuzz_reader.cpp) found, checked the way it checks
# them: what reads must write text that reads back to the same text.
FUZZ_FINDINGS = [
    # A float that rounds to negative zero is written as -0, which reads
    # back as the int 0 and is then written as 0.
    (vk.JsonVariantDescriptor, "-0.0"),
    (vk.JsonVariantDescriptor, "[-0.000000000000000000000000000000000000000000000001]"),
    (vk.JsonListDescriptor, "[-0.0]"),
    (vk.JsonObjectDescriptor, '{"a":-0.0}'),
]


@pytest.mark.parametrize("make, text", FUZZ_FINDINGS)
def test_fuzz_finding_is_a_fixed_point(make, text):
    first = make()
    first.from_json(text)
    written = first.to_json()
    again = make()
    again.from_json(written)
    assert again.to_json() == written


# ------------------------------------------------------------------ memory


@pytest.mark.skipif(asan_loaded(), reason="AddressSanitizer keeps freed memory in quarantine")
def test_reading_and_dropping_documents_does_not_grow_the_process(run_python):
    path = DATA / "bench" / "twitter.json"
    assert path.is_file(), f"missing {path}"
    done = run_python(
        f"""
        import velkin2_core as vk
        path = {str(path)!r}
        text = open(path, encoding="utf-8").read()
        broken = text[: len(text) * 2 // 3]

        def rss_kib():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])

        def load():
            assert vk.JsonVariantDescriptor().load(path)

        def from_json():
            vk.JsonVariantDescriptor().from_json(text)

        def failed_read():
            try:
                vk.JsonVariantDescriptor().from_json(broken)
            except RuntimeError:
                return
            raise AssertionError("the broken document read")

        schema = vk.JsonObjectDescriptor()
        schema.from_json(text)

        def checking_read():
            schema.from_json(text)

        held = vk.JsonVariantDescriptor()
        held.from_json(text)

        def copy_and_write():
            held.get_value()
            held.to_json()

        steps = (load, from_json, failed_read, checking_read, copy_and_write)
        for i in range(20):
            steps[i % len(steps)]()
        before = rss_kib()
        for i in range(200):
            steps[i % len(steps)]()
        print(rss_kib() - before)
        """,
        timeout=300,
    )
    assert done.returncode == 0, f"child failed ({done.returncode}):\n{done.stdout}\n{done.stderr}"
    out = done.stdout
    # One tree of this document takes about 3 MiB; 40 rounds of a step that
    # kept even a tenth of it would pass the bound.
    assert int(out) < 8 * 1024, f"grew by {out.strip()} KiB"
