"""Per-call times of the value path (decode, validate) against msgspec and
orjson, from the same run: the small document with a learned object, and the
benchmark documents with a learned object and a variant. Runs on demand,
never as part of the tests.

    PYTHONPATH=build/dev python benches/value_path.py [--data DIR]
"""
import argparse
import sys
import timeit
from pathlib import Path

import msgspec
import orjson

import velkin2_core as vk

SMALL = b'{"id": 7, "name": "Ada", "tags": ["a", "b"], "score": 1.5, "active": true}'


class Small(msgspec.Struct):
    id: int
    name: str
    tags: list[str]
    score: float
    active: bool


def per_call(call, number, repeat=5):
    return min(timeit.repeat(call, number=number, repeat=repeat)) / number


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default=str(Path(__file__).resolve().parents[2] / "shared/data/bench"))
    args = parser.parse_args()
    typed = msgspec.json.Decoder(Small)
    learned = vk.JsonObjectDescriptor()
    variant = vk.JsonVariantDescriptor()
    rows = [
        ("small", "velkin decode, learned object", per_call(lambda: learned.decode(SMALL), 100000)),
        ("small", "velkin validate, learned object", per_call(lambda: learned.validate(SMALL), 100000)),
        ("small", "msgspec typed decode (Struct)", per_call(lambda: typed.decode(SMALL), 100000)),
        ("small", "msgspec untyped decode", per_call(lambda: msgspec.json.decode(SMALL), 100000)),
        ("small", "orjson loads", per_call(lambda: orjson.loads(SMALL), 100000)),
    ]
    for name in ["twitter.json", "citm_catalog.json"]:
        data = (Path(args.data) / name).read_bytes()
        rows += [
            (name, "velkin decode, learned object", per_call(lambda: learned.decode(data), 20)),
            (name, "velkin decode, variant", per_call(lambda: variant.decode(data), 20)),
            (name, "velkin validate, variant", per_call(lambda: variant.validate(data), 20)),
            (name, "msgspec untyped decode", per_call(lambda: msgspec.json.decode(data), 20)),
            (name, "orjson loads", per_call(lambda: orjson.loads(data), 20)),
        ]
    print(f"velkin2_core {vk.__file__}; orjson {orjson.__version__}; msgspec {msgspec.__version__};"
          f" Python {sys.version.split()[0]}")
    for document, what, seconds in rows:
        print(f"{document:18s} {what:34s} {seconds * 1e6:11.3f} us")


if __name__ == "__main__":
    main()
