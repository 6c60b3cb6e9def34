#!/usr/bin/env python3
"""Times velkin2_core against the peer JSON libraries, in one process run.

Tasks (select with --tasks):
  read    JsonVariantDescriptor().from_json(text) vs each peer's loads/decode of the same str
  write   to_json() of the read tree vs each peer's dumps/encode of its own decoded value
  check   checking read into an object schema learned from the document, and into one declared
          from the msgspec schema (benches/schemas.py), vs msgspec and pydantic
          decoding into the hand-written schemas of benches/schemas.py
  file    load and save of the document vs each peer's file read/write
  memory  peak and retained RSS growth of reading the document, one subprocess per library
  values  Python values out of a tree and into one: to_python() vs json.loads and orjson.loads,
          from_python(value) vs from_json(text), and the memory that to_python()'s result keeps
  fields  "twitter fields": each status's id, text and user.screen_name, through a learned object
          and to_python() vs through json.loads

Every time is the best of --repeat rounds; in each round a library runs its task a
calibrated number of times (about --target-time seconds) and the time per call is taken.
The libraries of one document are measured round-robin, so that a slow phase of a noisy
machine hits all of them alike. The garbage collector is off while a loop runs (as timeit
does). Peers that are not installed are left out.

Run `python benches/bench.py --help` for the options.
"""
from __future__ import annotations

import argparse
import datetime
import gc
import importlib
import importlib.metadata
import json
import math
import os
import platform
import re
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Optional

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
DEFAULT_DATA = Path(os.environ.get("VELKIN_DATA_DIR") or REPO.parent / "shared" / "data") / "bench"
DOCUMENTS = ["twitter.json", "citm_catalog.json", "canada.json"]
TASKS = ["read", "write", "check", "file", "memory", "values", "fields"]
SUBJECT = "velkin2_core"
REFERENCE = "json"


# ---------------------------------------------------------------------------
# Library adapters. Each entry says how one library reads a str, writes its
# own decoded value, loads a file and saves to a file; a missing operation is
# None. Each factory receives the imported module and returns the function.
# ---------------------------------------------------------------------------

def _read_bytes(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def _write_bytes(path: str, data: bytes) -> None:
    with open(path, "wb") as f:
        f.write(data)


def _text_load(load: Callable) -> Callable[[str], Any]:
    def run(path: str) -> Any:
        with open(path, encoding="utf-8") as f:
            return load(f)
    return run


def _text_save(dump: Callable, **options) -> Callable[[Any, str], None]:
    def run(value: Any, path: str) -> None:
        with open(path, "w", encoding="utf-8") as f:
            dump(value, f, **options)
    return run


def _velkin_read(vk):
    def read(text: str):
        tree = vk.JsonVariantDescriptor()
        tree.from_json(text)
        return tree
    return read


def _velkin_load(vk):
    def load(path: str):
        tree = vk.JsonVariantDescriptor()
        if not tree.load(path):
            raise OSError(f"load({path!r}) returned False")
        return tree
    return load


def _velkin_save(vk):
    def save(tree, path: str) -> None:
        if not tree.save(path):
            raise OSError(f"save({path!r}) returned False")
    return save


def _simdjson_parse(m):
    parser = m.Parser()  # one parser, reused: a result must be dropped before the next parse
    return parser.parse


def _simdjson_full(m):
    parser = m.Parser()

    def read(text: str):
        doc = parser.parse(text)
        return doc.as_dict() if isinstance(doc, m.Object) else doc.as_list()
    return read


def _simdjson_full_load(m):
    parser = m.Parser()

    def load(path: str):
        doc = parser.load(path)
        return doc.as_dict() if isinstance(doc, m.Object) else doc.as_list()
    return load


# Compact output with UTF-8 left unescaped: the kind of text velkin2_core writes.
_JSON_OPTIONS = {"ensure_ascii": False, "separators": (",", ":")}
_UJSON_OPTIONS = {"ensure_ascii": False, "escape_forward_slashes": False}
_RAPIDJSON_OPTIONS = {"ensure_ascii": False}


@dataclass
class Library:
    name: str                       # row label
    module: str                     # module to import
    dist: Optional[str]             # distribution whose version is reported (None: standard library)
    read: Optional[Callable] = None   # module -> (text: str) -> value
    write: Optional[Callable] = None  # module -> (value) -> str | bytes
    load: Optional[Callable] = None   # module -> (path) -> value
    save: Optional[Callable] = None   # module -> (value, path) -> None
    note: str = ""
    full_value: bool = True         # False: builds no complete value, so no peer in 'x best peer'


LIBRARIES = [
    Library(SUBJECT, "velkin2_core", "velkin2_core",
            read=_velkin_read,
            write=lambda vk: lambda tree: tree.to_json(),
            load=_velkin_load,
            save=_velkin_save,
            note="JsonVariantDescriptor tree; to_json() gives str; load/save take the path"),
    Library("json", "json", None,
            read=lambda m: m.loads,
            write=lambda m: lambda v: m.dumps(v, **_JSON_OPTIONS),
            load=lambda m: _text_load(m.load),
            save=lambda m: _text_save(m.dump, **_JSON_OPTIONS),
            note="dumps(ensure_ascii=False, separators=(',', ':'))"),
    Library("orjson", "orjson", "orjson",
            read=lambda m: m.loads,
            write=lambda m: m.dumps,
            load=lambda m: lambda p: m.loads(_read_bytes(p)),
            save=lambda m: lambda v, p: _write_bytes(p, m.dumps(v)),
            note="dumps gives bytes; file: read/write the bytes whole"),
    Library("msgspec", "msgspec", "msgspec",
            read=lambda m: m.json.decode,
            write=lambda m: m.json.encode,
            load=lambda m: lambda p: m.json.decode(_read_bytes(p)),
            save=lambda m: lambda v, p: _write_bytes(p, m.json.encode(v)),
            note="msgspec.json.decode/encode (untyped); encode gives bytes"),
    Library("ujson", "ujson", "ujson",
            read=lambda m: m.loads,
            write=lambda m: lambda v: m.dumps(v, **_UJSON_OPTIONS),
            load=lambda m: _text_load(m.load),
            save=lambda m: _text_save(m.dump, **_UJSON_OPTIONS),
            note="dumps(ensure_ascii=False, escape_forward_slashes=False)"),
    Library("rapidjson", "rapidjson", "python-rapidjson",
            read=lambda m: m.loads,
            write=lambda m: lambda v: m.dumps(v, **_RAPIDJSON_OPTIONS),
            load=lambda m: _text_load(m.load),
            save=lambda m: _text_save(m.dump, **_RAPIDJSON_OPTIONS),
            note="python-rapidjson; dumps(ensure_ascii=False)"),
    Library("simdjson", "simdjson", "pysimdjson",
            read=_simdjson_parse,
            load=lambda m: m.Parser().load,
            full_value=False,
            note="pysimdjson Parser().parse: parses to simdjson's own document, "
                 "values become Python objects only when touched (lazy); no writer"),
    Library("simdjson+conv", "simdjson", "pysimdjson",
            read=_simdjson_full,
            load=_simdjson_full_load,
            note="pysimdjson Parser().parse(...).as_dict(): the full conversion to Python objects"),
]


def import_libraries(selected: Optional[set]) -> tuple[dict, dict]:
    """The importable libraries ({name: (Library, module)}) and the missing ones ({name: reason})."""
    found, missing = {}, {}
    for lib in LIBRARIES:
        if selected is not None and lib.name not in selected:
            continue
        try:
            found[lib.name] = (lib, importlib.import_module(lib.module))
        except ImportError as error:
            missing[lib.name] = str(error)
    return found, missing


# ---------------------------------------------------------------------------
# Timing
# ---------------------------------------------------------------------------

@dataclass
class Settings:
    repeat: int = 5
    target_time: float = 0.2


def _loop(fn: Callable[[], Any], n: int) -> float:
    """Seconds for n calls of fn, with the garbage collector off."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        start = time.perf_counter()
        for _ in range(n):
            fn()
        return time.perf_counter() - start
    finally:
        if enabled:
            gc.enable()


def _calls_for(fn: Callable[[], Any], target: float) -> int:
    """How many calls take about `target` seconds (the first call also warms up)."""
    n = 1
    while True:
        elapsed = _loop(fn, n)
        if elapsed >= target * 0.5:
            return max(1, round(n * target / elapsed))
        n = n * 10 if elapsed < target * 0.05 else max(n + 1, math.ceil(n * target / max(elapsed, 1e-9)))


def measure(cases: dict[str, Callable[[], Any]], settings: Settings) -> dict[str, float]:
    """Best seconds per call of every case, measured round-robin."""
    counts = {name: _calls_for(fn, settings.target_time) for name, fn in cases.items()}
    best = {name: math.inf for name in cases}
    for _ in range(settings.repeat):
        for name, fn in cases.items():
            best[name] = min(best[name], _loop(fn, counts[name]) / counts[name])
    return best


def _failing(error: Exception) -> Callable[[], Any]:
    """A case whose setup failed: run_cases reports the error in its row."""
    def fail():
        raise error
    return fail


def _full_value(name: str) -> bool:
    return all(lib.full_value for lib in LIBRARIES if lib.name == name)


def run_cases(document: str, size: int, cases: dict[str, Callable[[], Any]], settings: Settings,
              rows: list, peers: Optional[set] = None, extra: Optional[dict] = None) -> None:
    """Checks every case once, times the ones that work, and appends a row for each."""
    working, failed = {}, {}
    for name, fn in cases.items():
        try:
            fn()
            working[name] = fn
        except Exception as error:  # a broken library or build must not stop the run
            failed[name] = f"{type(error).__name__}: {error}"
    times = measure(working, settings)
    for name in cases:
        row = {"document": document, "library": name, "bytes": size,
               "peer": not name.startswith(SUBJECT) and (name in peers if peers is not None else _full_value(name))}
        if name in times:
            row["ms"] = times[name] * 1e3
        else:
            row["error"] = failed[name]
        row.update((extra or {}).get(name, {}))
        rows.append(row)


# ---------------------------------------------------------------------------
# Tasks: each returns its rows and the notes printed under its table.
# ---------------------------------------------------------------------------

@dataclass
class Context:
    data: Path
    documents: list[str]
    libraries: dict  # name -> (Library, module)
    settings: Settings
    texts: dict = field(default_factory=dict)

    def text(self, document: str) -> str:
        if document not in self.texts:
            self.texts[document] = (self.data / document).read_text(encoding="utf-8")
        return self.texts[document]

    def size(self, document: str) -> int:
        return (self.data / document).stat().st_size

    def with_op(self, op: str) -> list[tuple[str, Any, Callable]]:
        """(name, module, adapter factory) of every library that has operation `op`."""
        return [(name, module, getattr(lib, op)) for name, (lib, module) in self.libraries.items()
                if getattr(lib, op) is not None]


def task_read(ctx: Context) -> tuple[list, list]:
    rows = []
    for document in ctx.documents:
        text = ctx.text(document)
        cases = {}
        for name, module, factory in ctx.with_op("read"):
            read = factory(module)
            cases[name] = lambda read=read: read(text)
        run_cases(document, ctx.size(document), cases, ctx.settings, rows)
    notes = [
        "Each call reads the same Python str and builds a new value, dropped after the call "
        "(destruction is included).",
        f"{SUBJECT}: JsonVariantDescriptor().from_json(text), a tree of C++ descriptors.",
        "simdjson: Parser().parse(text) only; it builds simdjson's own read-only document, "
        "not Python objects, and is left out of 'x best peer'. simdjson+conv adds .as_dict(), "
        "the full conversion.",
    ]
    return rows, notes


def task_write(ctx: Context) -> tuple[list, list]:
    rows = []
    for document in ctx.documents:
        text = ctx.text(document)
        cases, extra = {}, {}
        for name, module, factory in ctx.with_op("write"):
            lib = ctx.libraries[name][0]
            try:
                value = lib.read(module)(text)
                write = factory(module)
                out = write(value)
            except Exception as error:
                cases[name] = _failing(error)
                continue
            cases[name] = lambda write=write, value=value: write(value)
            out_bytes = len(out) if isinstance(out, bytes) else len(out.encode("utf-8"))
            extra[name] = {"output_bytes": out_bytes}
            if name == SUBJECT:  # the same tree, written as bytes
                bytes_name = f"{SUBJECT} bytes"
                cases[bytes_name] = lambda value=value: value.to_json_bytes()
                extra[bytes_name] = {"output_bytes": len(value.to_json_bytes())}
        run_cases(document, ctx.size(document), cases, ctx.settings, rows, extra=extra)
    notes = [
        "Each library writes the value that its own read of the document gave "
        f"({SUBJECT}: the JsonVariantDescriptor tree, to_json() -> str; '{SUBJECT} bytes': "
        "to_json_bytes() of the same tree).",
        "json, ujson and rapidjson are asked for compact text with UTF-8 unescaped, like the "
        f"text {SUBJECT} writes; orjson and msgspec give bytes, the others str. "
        "'out KB' is the size of the text written.",
        f"{SUBJECT} holds floats in single precision and writes their shortest form, so its "
        "canada.json text is shorter than the peers' (different numbers, not the same text).",
        "simdjson has no writer of its own and is not in this table.",
    ]
    return rows, notes


def task_check(ctx: Context) -> tuple[list, list]:
    import schemas

    rows = []
    for document in ctx.documents:
        text = ctx.text(document)
        cases = {}
        if SUBJECT in ctx.libraries:
            vk = ctx.libraries[SUBJECT][1]
            schema = vk.JsonObjectDescriptor()
            try:
                schema.from_json(text)  # the first read learns the members
                cases[SUBJECT] = lambda schema=schema: schema.from_json(text)
            except Exception as error:
                cases[SUBJECT] = _failing(error)
            declared_name = f"{SUBJECT} declared"
            try:
                declared = schemas.velkin_declared(vk, document)
                if declared is not None:
                    declared.from_json(text)
                    cases[declared_name] = lambda declared=declared: declared.from_json(text)
            except Exception as error:
                cases[declared_name] = _failing(error)
        if "msgspec" in ctx.libraries and document in schemas.MSGSPEC:
            msgspec = ctx.libraries["msgspec"][1]
            cases["msgspec"] = lambda t=schemas.MSGSPEC[document]: msgspec.json.decode(text, type=t)
        if document in schemas.PYDANTIC:
            cases["pydantic"] = lambda m=schemas.PYDANTIC[document]: m.model_validate_json(text)
        if REFERENCE in ctx.libraries:
            cases[REFERENCE] = lambda loads=ctx.libraries[REFERENCE][1].loads: loads(text)
        run_cases(document, ctx.size(document), cases, ctx.settings, rows, peers={"msgspec", "pydantic"})
    notes = [
        f"{SUBJECT}: o = JsonObjectDescriptor(); o.from_json(text) learns the members once, "
        "then o.from_json(text) is timed (a checking read into the same object).",
        "What that read checks: member names and the kinds of scalar members, in every object "
        "reached through objects. A learned list keeps no item template, so list items "
        "(twitter's statuses, citm's performances, canada's features) are read through "
        "variants, unchecked. The typed peers check everything.",
        f"{SUBJECT} declared: the same read into an object built from the msgspec schema, "
        "then read once before timing: " + schemas.DECLARED_DESCRIPTION + ".",
        "msgspec: msgspec.json.decode(text, type=Struct); pydantic: Model.model_validate_json(text).",
        "Schemas: " + schemas.DESCRIPTION + ".",
        "json: json.loads(text), untyped, only as the reference of the 'x json' column; "
        "'x best peer' compares with msgspec and pydantic.",
    ]
    return rows, notes


def task_file(ctx: Context) -> tuple[list, list]:
    load_rows, save_rows = [], []
    with tempfile.TemporaryDirectory(prefix="velkin-bench-") as folder:
        for document in ctx.documents:
            path = str(ctx.data / document)
            size = ctx.size(document)
            loads = {}
            for name, module, factory in ctx.with_op("load"):
                load = factory(module)
                loads[name] = lambda load=load: load(path)
            run_cases(document, size, loads, ctx.settings, load_rows)

            saves = {}
            for name, module, factory in ctx.with_op("save"):
                lib = ctx.libraries[name][0]
                try:
                    value = lib.read(module)(ctx.text(document))
                except Exception as error:
                    saves[name] = _failing(error)
                    continue
                save = factory(module)
                target = os.path.join(folder, f"{name}-{document}")
                saves[name] = lambda save=save, value=value, target=target: save(value, target)
            run_cases(document, size, saves, ctx.settings, save_rows)
    for row in load_rows:
        row["op"] = "load"
    for row in save_rows:
        row["op"] = "save"
    notes = [
        f"load: {SUBJECT} JsonVariantDescriptor().load(path); json/ujson/rapidjson: load(f) of a "
        "text-mode file; orjson/msgspec: decode of the file's bytes read whole; "
        "simdjson: Parser().load(path) (lazy), simdjson+conv adds .as_dict().",
        f"save: {SUBJECT} tree.save(path); json/ujson/rapidjson: dump(value, f) (compact, UTF-8 "
        "unescaped); orjson/msgspec: the encoded bytes written whole. The peers truncate and "
        f"rewrite the file in place; {SUBJECT} writes a temporary file beside it and renames it "
        "over the target. The files are in the system's temporary folder "
        f"({tempfile.gettempdir()}), so the page cache takes them.",
    ]
    return load_rows + save_rows, notes


# --- memory -----------------------------------------------------------------

def _proc_status() -> dict[str, int]:
    with open("/proc/self/status") as f:
        text = f.read()
    return {key: int(re.search(rf"^{key}:\s+(\d+)", text, re.M).group(1))
            for key in ("VmRSS", "VmHWM")}


def _reset_peak() -> bool:
    """Resets VmHWM to the current RSS (Linux 4.0 and later)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def memory_child(library: str, path: str) -> None:
    """Runs in its own process: reads one document with one library and prints the RSS growth."""
    found, missing = import_libraries({library})
    if library not in found:
        print(json.dumps({"error": missing.get(library, "unknown library")}))
        return
    lib, module = found[library]
    read = lib.read(module)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    gc.collect()
    base = _proc_status()["VmRSS"]
    exact = _reset_peak()
    value = read(text)
    after = _proc_status()
    print(json.dumps({
        "peak_kb": after["VmHWM"] - base,
        "retained_kb": after["VmRSS"] - base,
        "peak_reset": exact,
        "kept": type(value).__name__,
    }))


def task_memory(ctx: Context) -> tuple[list, list]:
    rows = []
    for document in ctx.documents:
        path = str(ctx.data / document)
        for name, _module, _factory in ctx.with_op("read"):
            row = {"document": document, "library": name, "bytes": ctx.size(document),
                   "peer": not name.startswith(SUBJECT) and _full_value(name)}
            result = subprocess.run(
                [sys.executable, str(Path(__file__).resolve()), "--memory-child", name, path],
                capture_output=True, text=True, env=os.environ.copy())
            try:
                report = json.loads(result.stdout.strip().splitlines()[-1])
            except (IndexError, json.JSONDecodeError):
                report = {"error": (result.stderr.strip().splitlines() or ["no output"])[-1]}
            if "error" in report:
                row["error"] = report["error"]
            else:
                row["peak_mib"] = report["peak_kb"] / 1024
                row["retained_mib"] = report["retained_kb"] / 1024
                row["peak_reset"] = report["peak_reset"]
            rows.append(row)
    notes = [
        "One fresh process per library and document: import the library, read the file into "
        "a str, then note VmRSS, reset the peak (VmHWM, /proc/self/clear_refs) and read the str "
        "into the library's value, which stays alive.",
        "peak = VmHWM - RSS before the read (the most the read ever held, temporaries included); "
        "retained = RSS after the read - RSS before (the value kept, roughly). "
        "Python's and C++ allocations alike (tracemalloc cannot see the C++ tree).",
        "simdjson (lazy) keeps simdjson's own document, not Python objects; it is left out of "
        "'x best peer'.",
    ]
    if any(row.get("peak_reset") is False for row in rows):
        notes.append("The peak could not be reset here: peak counts from process start.")
    return rows, notes


# --- plain Python values -----------------------------------------------------

def values_memory_child(case: str, path: str) -> None:
    """Runs in its own process: the bytes of Python objects that one value of the
    document keeps (tracemalloc), made by `case`: to_python of a tree read
    beforehand, or json.loads / orjson.loads of the text."""
    import tracemalloc
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if case == "to_python":
        import velkin2_core
        tree = velkin2_core.JsonVariantDescriptor()
        tree.from_json(text)
        make = tree.to_python
    else:
        loads = importlib.import_module(case).loads
        make = lambda: loads(text)  # noqa: E731
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    value = make()
    kept = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    print(json.dumps({"kept_bytes": kept, "kept": type(value).__name__}))


def _values_kept(document_path: str, case: str) -> dict:
    result = subprocess.run(
        [sys.executable, str(Path(__file__).resolve()), "--values-memory-child", case, document_path],
        capture_output=True, text=True, env=os.environ.copy())
    try:
        report = json.loads(result.stdout.strip().splitlines()[-1])
        return {"kept_mib": report["kept_bytes"] / 2**20}
    except (IndexError, json.JSONDecodeError, KeyError):
        return {"kept_error": (result.stderr.strip().splitlines() or ["no output"])[-1]}


def task_values(ctx: Context) -> tuple[list, list]:
    rows = []
    if SUBJECT not in ctx.libraries:
        return rows, [f"{SUBJECT} is not installed: nothing to measure."]
    vk = ctx.libraries[SUBJECT][1]
    for document in ctx.documents:
        text = ctx.text(document)
        value = json.loads(text)
        tree = vk.JsonVariantDescriptor()
        tree.from_json(text)

        def read_and_convert():
            d = vk.JsonVariantDescriptor()
            d.from_json(text)
            return d.to_python()

        cases = {
            "from_json+to_python": read_and_convert,
            "to_python": tree.to_python,
            "from_python": lambda: vk.JsonVariantDescriptor().from_python(value),
            "from_json": lambda: vk.JsonVariantDescriptor().from_json(text),
            "json": lambda: json.loads(text),
        }
        if "orjson" in ctx.libraries:
            cases["orjson"] = lambda loads=ctx.libraries["orjson"][1].loads: loads(text)
        path = str(ctx.data / document)
        extra = {case: _values_kept(path, case) for case in ("to_python", "json", "orjson") if case in cases}
        run_cases(document, ctx.size(document), cases, ctx.settings, rows, peers=set(), extra=extra)
    notes = [
        "from_json+to_python: JsonVariantDescriptor().from_json(text) then .to_python(), the tree "
        "dropped after; to_python: .to_python() of a tree read beforehand; json and orjson: loads(text).",
        "from_python: JsonVariantDescriptor().from_python(value) with value = json.loads(text), "
        "against from_json(text) of the same document into the same kind of tree.",
        "kept MiB: the bytes of Python objects the one value keeps, by tracemalloc, in a process of "
        "its own (to_python: of a tree read beforehand, not counted).",
    ]
    return rows, notes


def _twitter_fields(statuses) -> list:
    return [(s["id"], s["text"], s["user"]["screen_name"]) for s in statuses]


def task_fields(ctx: Context) -> tuple[list, list]:
    rows = []
    document = "twitter.json"
    if document not in ctx.documents or SUBJECT not in ctx.libraries:
        return rows, ["Needs twitter.json and velkin2_core."]
    vk = ctx.libraries[SUBJECT][1]
    text = ctx.text(document)
    schema = vk.JsonObjectDescriptor()
    schema.from_json(text)  # the first read learns the members
    statuses = schema.get_member("statuses")

    def velkin_fields():
        schema.from_json(text)
        return _twitter_fields(statuses.to_python())

    def velkin_whole():
        schema.from_json(text)
        return _twitter_fields(schema.to_python()["statuses"])

    cases = {SUBJECT: velkin_fields, "velkin2_core whole": velkin_whole}
    for name in ("json", "orjson"):
        if name in ctx.libraries:
            cases[name] = lambda loads=ctx.libraries[name][1].loads: _twitter_fields(loads(text)["statuses"])
    expected = _twitter_fields(json.loads(text)["statuses"])
    for name, fn in list(cases.items()):
        if fn() != expected:
            cases[name] = _failing(AssertionError("fields differ from json's"))
    run_cases(document, ctx.size(document), cases, ctx.settings, rows, peers={"json", "orjson"})
    for row in rows:
        row["document"] = "twitter fields"
    notes = [
        f"{SUBJECT}: schema = JsonObjectDescriptor() learned from twitter.json once, statuses = "
        "schema.get_member(\"statuses\"); timed: schema.from_json(text) (a checking read), then "
        "[(s[\"id\"], s[\"text\"], s[\"user\"][\"screen_name\"]) for s in statuses.to_python()].",
        f"{SUBJECT} whole: the same with schema.to_python()[\"statuses\"], the whole document converted.",
        "json, orjson: the same list from loads(text)[\"statuses\"].",
    ]
    return rows, notes


TASK_FUNCTIONS = {"read": task_read, "write": task_write, "check": task_check,
                  "file": task_file, "memory": task_memory, "values": task_values,
                  "fields": task_fields}

TASK_TITLES = {
    "read": "read: str -> value",
    "write": "write: value -> JSON text",
    "check": "checking read: str -> value checked against a schema",
    "file": "file: load(path) and save(value, path)",
    "memory": "memory: RSS growth of reading the document (one subprocess per library)",
    "values": "values: plain Python values out of a tree (to_python) and into one (from_python)",
    "fields": "twitter fields: id, text and user.screen_name of each status",
}


# ---------------------------------------------------------------------------
# Ratios, tables and the target summary
# ---------------------------------------------------------------------------

def add_ratios(rows: list, metric: str) -> None:
    """Adds 'x_json' to every row and 'x_best_peer'/'best_peer' to the subject's rows,
    comparing rows of the same document (and the same op, for the file task)."""
    groups: dict[tuple, list] = {}
    for row in rows:
        groups.setdefault((row["document"], row.get("op")), []).append(row)
    for group in groups.values():
        values = {row["library"]: row[metric] for row in group if metric in row}
        reference = values.get(REFERENCE)
        peers = {row["library"]: row[metric] for row in group if row["peer"] and metric in row}
        for row in group:
            if metric not in row:
                continue
            if reference:
                row["x_json"] = row[metric] / reference
            if row["library"].startswith(SUBJECT) and peers:
                best = min(peers, key=peers.get)
                row["best_peer"] = best
                row["x_best_peer"] = row[metric] / peers[best]


def _format_table(title: str, columns: list[tuple[str, Callable[[dict], str]]], rows: list) -> str:
    """Aligned text table; a failed row shows its error after the document and library."""
    header = [name for name, _ in columns]
    body = [[row["document"], row["library"]] if "error" in row else [render(row) for _, render in columns]
            for row in rows]
    widths = [len(h) for h in header]
    for cells in body:
        for i, cell in enumerate(cells):
            widths[i] = max(widths[i], len(cell))
    lines = [f"== {title}", "  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip(),
             "  ".join("-" * w for w in widths)]
    previous = None
    for row, cells in zip(rows, body):
        key = (row["document"], row.get("op"))
        if previous is not None and key != previous:
            lines.append("")
        previous = key
        text = "  ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(cells, widths)))
        if "error" in row:
            text += "  failed: " + row["error"][:160]
        lines.append(text.rstrip())
    return "\n".join(lines)


def _ratio(row: dict, key: str) -> str:
    return f"{row[key]:.2f}" if key in row else ""


def _best(row: dict) -> str:
    return f"{row['x_best_peer']:.2f} ({row['best_peer']})" if "x_best_peer" in row else ""


def table_for(task: str, rows: list) -> str:
    if task == "memory":
        columns = [
            ("document", lambda r: r["document"]),
            ("library", lambda r: r["library"]),
            ("peak MiB", lambda r: f"{r['peak_mib']:.1f}"),
            ("retained MiB", lambda r: f"{r['retained_mib']:.1f}"),
            ("peak x json", lambda r: _ratio(r, "x_json")),
            ("x best peer", _best),
        ]
    else:
        columns = [
            ("document", lambda r: r["document"]),
            ("library", lambda r: r["library"]),
        ]
        if task == "file":
            columns.append(("op", lambda r: r["op"]))
        columns += [
            ("ms", lambda r: f"{r['ms']:.3f}"),
            ("MB/s", lambda r: f"{r['bytes'] / r['ms'] / 1e3:.0f}"),
            ("x json", lambda r: _ratio(r, "x_json")),
            ("x best peer", _best),
        ]
        if task == "write":
            columns.insert(4, ("out KB", lambda r: f"{r.get('output_bytes', 0) / 1024:.0f}"))
        if task == "values":
            columns = columns[:-1] + [
                ("kept MiB", lambda r: f"{r['kept_mib']:.2f}" if "kept_mib" in r else r.get("kept_error", "")[:40])]
    return _format_table(TASK_TITLES[task], columns, rows)


def _lookup(rows: list, document: str, library: str, op: Optional[str] = None) -> Optional[dict]:
    for row in rows:
        if row["document"] == document and row["library"] == library and row.get("op") == op:
            return row if "ms" in row else None
    return None


def targets_summary(results: dict) -> list[str]:
    """The performance targets, with the ratios this run measured."""
    lines = []

    def ratio(task, document, peer, mine=SUBJECT):
        rows = results.get(task, {}).get("rows", [])
        mine, theirs = _lookup(rows, document, mine), _lookup(rows, document, peer)
        return mine["ms"] / theirs["ms"] if mine and theirs else None

    def verdict(value, ok):
        return "n/a" if value is None else f"{value:.2f} {'met' if ok(value) else 'NOT met'}"

    if "read" in results:
        docs = list(dict.fromkeys(r["document"] for r in results["read"]["rows"]))
        json_ratios = {d: ratio("read", d, "json") for d in docs}
        orjson_ratios = {d: ratio("read", d, "orjson") for d in docs}
        for d in docs:
            lines.append(f"read  {d:18} vs json   < 1.0 : {verdict(json_ratios[d], lambda v: v < 1.0)}")
            lines.append(f"read  {d:18} vs orjson <= 1.0: {verdict(orjson_ratios[d], lambda v: v <= 1.0)}")
        good = sum(1 for v in orjson_ratios.values() if v is not None and v <= 1.0)
        lines.append(f"read  orjson ratio <= 1.0 on {good} of {len(docs)} documents (target: at least 2 of 3)")
    if "write" in results:
        for d in dict.fromkeys(r["document"] for r in results["write"]["rows"]):
            lines.append(f"write {d:18} vs json   <= 0.5: {verdict(ratio('write', d, 'json'), lambda v: v <= 0.5)}")
            lines.append(f"write {d:18} vs orjson <= 1.5: {verdict(ratio('write', d, 'orjson'), lambda v: v <= 1.5)}")
    if "check" in results:
        for d in ("twitter.json", "citm_catalog.json"):
            if any(r["document"] == d for r in results["check"]["rows"]):
                lines.append(f"check {d:18} vs pydantic < 1.0: "
                             f"{verdict(ratio('check', d, 'pydantic'), lambda v: v < 1.0)}")
                lines.append(f"check {d:18} vs msgspec <= 1.2: "
                             f"{verdict(ratio('check', d, 'msgspec'), lambda v: v <= 1.2)}")
                declared = ratio('check', d, 'msgspec', mine=f"{SUBJECT} declared")
                lines.append(f"check {d:18} declared vs msgspec <= 1.2: "
                             f"{verdict(declared, lambda v: v <= 1.2)}")
    if "values" in results:
        rows = results["values"]["rows"]

        def between(document, mine, theirs, key="ms"):
            a = next((r for r in rows if r["document"] == document and r["library"] == mine), None)
            b = next((r for r in rows if r["document"] == document and r["library"] == theirs), None)
            return a[key] / b[key] if a and b and key in a and key in b else None

        for d in dict.fromkeys(r["document"] for r in rows):
            for mine, theirs, key, limit in (("from_json+to_python", "json", "ms", 0.8),
                                             ("to_python", "orjson", "ms", 0.7),
                                             ("from_python", "from_json", "ms", 1.0),
                                             ("to_python", "json", "kept_mib", 1.05)):
                what = "kept memory " if key == "kept_mib" else ""
                lines.append(f"values {d:18} {what}{mine} vs {theirs} <= {limit}: "
                             f"{verdict(between(d, mine, theirs, key), lambda v, limit=limit: v <= limit)}")
    if "fields" in results:
        lines.append("fields twitter.json vs json <= 1.0: "
                     f"{verdict(ratio('fields', 'twitter fields', 'json'), lambda v: v <= 1.0)}")
    if lines:
        lines.append("core alone >= 400 MB/s reading twitter.json: see benches/build_core_bench.sh")
    return lines


# ---------------------------------------------------------------------------
# Machine and versions
# ---------------------------------------------------------------------------

def machine_info() -> dict:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            match = re.search(r"^model name\s*:\s*(.+)$", f.read(), re.M)
        if match:
            cpu = match.group(1).strip()
    except OSError:
        pass
    memory = None
    try:
        with open("/proc/meminfo") as f:
            memory = int(re.search(r"^MemTotal:\s+(\d+)", f.read(), re.M).group(1)) // 1024
    except (OSError, AttributeError):
        pass
    return {
        "platform": platform.platform(),
        "cpu": cpu,
        "cpus": os.cpu_count(),
        "memory_mib": memory,
        "python": f"{platform.python_implementation()} {platform.python_version()}",
        "load_average": [round(x, 2) for x in os.getloadavg()] if hasattr(os, "getloadavg") else None,
    }


def _git_revision() -> Optional[str]:
    try:
        head = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", str(REPO), "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout.strip()
        return head + ("+changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return None


def library_versions(libraries: dict) -> dict:
    versions = {}
    for name, (lib, module) in libraries.items():
        if lib.dist is None:
            versions[name] = f"standard library (Python {platform.python_version()})"
            continue
        try:
            versions[name] = importlib.metadata.version(lib.dist)
        except importlib.metadata.PackageNotFoundError:
            versions[name] = getattr(module, "__version__", "not installed as a package")
    if SUBJECT in libraries:
        module = libraries[SUBJECT][1]
        versions[SUBJECT] = {"version": versions[SUBJECT], "module": getattr(module, "__file__", None),
                             "revision": _git_revision()}
    try:
        versions["pydantic"] = importlib.metadata.version("pydantic")
    except importlib.metadata.PackageNotFoundError:
        pass
    return versions


# ---------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------

def _names(value: str, known: list[str]) -> list[str]:
    """The known names that the comma-separated words give, each word a name or its unique prefix."""
    names = []
    for word in (w.strip() for w in value.split(",")):
        matches = [k for k in known if k == word] or [k for k in known if word and k.startswith(word)]
        if len(matches) != 1:
            raise argparse.ArgumentTypeError(f"{word!r} names none or several of: {', '.join(known)}")
        names.append(matches[0])
    return names


def parse_args(argv: Optional[list] = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="Tasks:\n" + "\n".join(f"  {t:7} {TASK_TITLES[t]}" for t in TASKS))
    parser.add_argument("--data", type=Path, default=DEFAULT_DATA,
                        help=f"folder with the documents (default: {DEFAULT_DATA})")
    parser.add_argument("--tasks", type=lambda v: _names(v, TASKS), default=TASKS,
                        help="comma-separated tasks (default: all): " + ",".join(TASKS))
    parser.add_argument("--documents", type=lambda v: _names(v, DOCUMENTS), default=DOCUMENTS,
                        help="comma-separated documents, names or prefixes: twitter,citm (default: all three)")
    parser.add_argument("--libs", type=lambda v: _names(v, [lib.name for lib in LIBRARIES]), default=None,
                        help="comma-separated libraries (default: all installed); "
                             "pydantic is always in the check task when installed")
    parser.add_argument("--quick", action="store_true",
                        help="smoke run: 2 rounds of about 0.02 s each (figures are rough)")
    parser.add_argument("--repeat", type=int, default=None, help="rounds per figure (default 5)")
    parser.add_argument("--target-time", type=float, default=None,
                        help="seconds per timed loop (default 0.2)")
    parser.add_argument("--json", type=Path, default=None, help="also write the results as JSON here")
    parser.add_argument("--memory-child", nargs=2, metavar=("LIBRARY", "PATH"), help=argparse.SUPPRESS)
    parser.add_argument("--values-memory-child", nargs=2, metavar=("CASE", "PATH"), help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def main(argv: Optional[list] = None) -> int:
    args = parse_args(argv)
    if args.memory_child:
        memory_child(*args.memory_child)
        return 0
    if args.values_memory_child:
        values_memory_child(*args.values_memory_child)
        return 0

    settings = Settings(repeat=2, target_time=0.02) if args.quick else Settings()
    if args.repeat:
        settings.repeat = args.repeat
    if args.target_time:
        settings.target_time = args.target_time

    missing_docs = [d for d in args.documents if not (args.data / d).is_file()]
    if missing_docs:
        print(f"missing documents in {args.data}: {', '.join(missing_docs)}", file=sys.stderr)
        return 2
    sys.path.insert(0, str(HERE))  # schemas.py

    libraries, missing = import_libraries(set(args.libs) if args.libs else None)
    machine = machine_info()
    versions = library_versions(libraries)
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")

    print(f"velkin2_core benchmark, {date}")
    print(f"machine: {machine['cpu']}, {machine['cpus']} CPUs, {machine['memory_mib']} MiB, "
          f"{machine['platform']}, {machine['python']}")
    if machine["load_average"]:
        print("load average at start (1, 5, 15 min): " + ", ".join(map(str, machine["load_average"]))
              + f" on {machine['cpus']} CPUs")
    for name, version in versions.items():
        if isinstance(version, dict):
            version = f"{version['version']} at {version['module']} (revision {version['revision']})"
        print(f"  {name}: {version}")
    for name, reason in missing.items():
        print(f"  {name}: not installed, left out ({reason})")
    print(f"each figure: best of {settings.repeat} rounds of ~{settings.target_time} s"
          + (" (quick mode: rough figures)" if args.quick else ""))
    print()

    ctx = Context(args.data, args.documents, libraries, settings)
    results = {}
    for task in args.tasks:
        rows, notes = TASK_FUNCTIONS[task](ctx)
        add_ratios(rows, "peak_mib" if task == "memory" else "ms")
        results[task] = {"rows": rows, "notes": notes}
        print(table_for(task, rows))
        for note in notes:
            print(f"  * {note}")
        print(flush=True)

    summary = targets_summary(results)
    if summary:
        print("== targets (ratios of velkin2_core time to the peer's, this run)")
        for line in summary:
            print("  " + line)

    if args.json:
        payload = {
            "date": date,
            "machine": machine,
            "versions": versions,
            "missing": missing,
            "settings": {"repeat": settings.repeat, "target_time_s": settings.target_time,
                         "quick": args.quick, "data": str(args.data), "documents": args.documents},
            "results": results,
            "targets": summary,
        }
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(json.dumps(payload, indent=1) + "\n")
        print(f"\nresults written to {args.json}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
