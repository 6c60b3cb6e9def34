"""Per-call times of the value path (decode, validate, encode, decode_lines)
against msgspec and orjson, measured in one run. Runs on demand, never as
part of the tests.

    PYTHONPATH=build/dev python benches/value_path.py [--data DIR] [--rounds N]

Documents: the small request below; twitter.json, citm_catalog.json and
canada.json; twitter.json with every non-ASCII character written as a \\uXXXX
escape; a 40 KB slice of twitter.json's statuses. Schemas: "learned" is an
object descriptor that has read the document once (from_json), "variant" a
fresh JsonVariantDescriptor; msgspec's typed figures use the Structs of
benches/schemas.py (Small below for the small document).

Cases run round-robin, each round timing every case once, and the best round
of each case is kept; the garbage collector is off in the timed loops. The
"x peer" column is the case's time over the peer's on the same line.
Memory: the bytes tracemalloc sees held by the result of decode and of
json.loads.
"""
import argparse
import gc
import io
import json
import sys
import timeit
import tracemalloc
from pathlib import Path

import msgspec
import orjson

import velkin2_core as vk

sys.path.insert(0, str(Path(__file__).resolve().parent))
import schemas  # noqa: E402

SMALL = b'{"id": 7, "name": "Ada", "tags": ["a", "b"], "score": 1.5, "active": true}'


class Small(msgspec.Struct):
    id: int
    name: str
    tags: list[str]
    score: float
    active: bool


def learned_from(data):
    descriptor = vk.JsonObjectDescriptor()
    descriptor.from_json(data)
    return descriptor


def slice_of_statuses(twitter, size):
    statuses, kept = json.loads(twitter)["statuses"], []
    while statuses and len(json.dumps({"statuses": kept}).encode()) < size:
        kept.append(statuses.pop(0))
    return json.dumps({"statuses": kept}, ensure_ascii=False).encode()


def documents(folder):
    twitter = (folder / "twitter.json").read_bytes()
    return {
        "small": SMALL,
        "twitter": twitter,
        "citm_catalog": (folder / "citm_catalog.json").read_bytes(),
        "canada": (folder / "canada.json").read_bytes(),
        "twitter escaped": json.dumps(json.loads(twitter), ensure_ascii=True).encode(),
        "twitter 40 KB": slice_of_statuses(twitter, 40_000),
    }


def typed_decoder(name):
    if name == "small":
        return msgspec.json.Decoder(Small)
    return msgspec.json.Decoder(schemas.MSGSPEC[f"{name}.json"])


def cases(docs):
    """(document, case, peer, call) rows; the peer names the row it is compared with."""
    rows = []
    encoder = msgspec.json.Encoder()
    for name, data in docs.items():
        variant = vk.JsonVariantDescriptor()
        value = orjson.loads(data)
        rows += [
            (name, "orjson loads", None, lambda d=data: orjson.loads(d)),
            (name, "velkin decode, variant", "orjson loads", lambda v=variant, d=data: v.decode(d)),
            (name, "velkin validate, variant", "orjson loads", lambda v=variant, d=data: v.validate(d)),
            (name, "orjson dumps", None, lambda x=value: orjson.dumps(x)),
            (name, "velkin encode, variant", "orjson dumps", lambda v=variant, x=value: v.encode(x)),
        ]
        if name in ("small", "twitter", "citm_catalog"):
            learned = learned_from(data)
            decoder = typed_decoder(name)
            typed = decoder.decode(data)
            rows += [
                (name, "msgspec typed decode", None, lambda t=decoder, d=data: t.decode(d)),
                (name, "velkin decode, learned", "msgspec typed decode", lambda v=learned, d=data: v.decode(d)),
                (name, "msgspec typed encode", None, lambda t=typed: encoder.encode(t)),
                (name, "velkin encode, learned", "msgspec typed encode", lambda v=learned, x=value: v.encode(x)),
            ]
    return rows


def lines_cases(twitter):
    statuses = json.loads(twitter)["statuses"]
    text = b"".join(json.dumps(s, ensure_ascii=False).encode() + b"\n" for s in statuses * 20)
    lines = text.splitlines()
    variant = vk.JsonVariantDescriptor()
    return [
        ("twitter lines", "orjson loads per line", None, lambda: [orjson.loads(x) for x in lines]),
        ("twitter lines", "velkin decode_lines, variant", "orjson loads per line",
         lambda: list(variant.decode_lines(io.BytesIO(text)))),
    ]


def best_times(rows, rounds):
    numbers = []
    for _, _, _, call in rows:
        start = timeit.default_timer()
        call()
        once = timeit.default_timer() - start
        numbers.append(max(1, int(0.05 / max(once, 1e-7))))
    best = [float("inf")] * len(rows)
    for _ in range(rounds):
        for i, (_, _, _, call) in enumerate(rows):
            seconds = timeit.timeit(call, number=numbers[i]) / numbers[i]
            best[i] = min(best[i], seconds)
    return best


def held_bytes(make):
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    value = make()
    held = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    del value
    return held


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default=str(Path(__file__).resolve().parents[2] / "shared/data/bench"))
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    docs = documents(Path(args.data))
    rows = cases(docs) + lines_cases(docs["twitter"])
    times = best_times(rows, args.rounds)
    by_case = {(doc, case): t for (doc, case, _, _), t in zip(rows, times)}
    print(f"velkin2_core {vk.__file__}; orjson {orjson.__version__}; msgspec {msgspec.__version__};"
          f" Python {sys.version.split()[0]}")
    print(f"{'document':16s} {'case':30s} {'us per call':>12s} {'x peer':>7s}")
    for (doc, case, peer, _), seconds in zip(rows, times):
        ratio = f"{seconds / by_case[(doc, peer)]:7.2f}" if peer else ""
        print(f"{doc:16s} {case:30s} {seconds * 1e6:12.2f} {ratio}")
    print("\nmemory held by the result (tracemalloc), decode with a variant over json.loads")
    for name in ("twitter", "citm_catalog", "canada"):
        variant = vk.JsonVariantDescriptor()
        mine = held_bytes(lambda: variant.decode(docs[name]))
        theirs = held_bytes(lambda: json.loads(docs[name]))
        print(f"{name:16s} {mine:>12,d} B {theirs:>12,d} B {mine / theirs:7.3f}")


if __name__ == "__main__":
    main()
