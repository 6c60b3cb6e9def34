"""Comparing JSON values the way the library stores them: floats hold 32
bits, so a number that is a float on either side is compared as float32."""

import json
import struct


def as_float32(number):
    """The 32-bit float nearest to `number`, widened back to a Python float."""
    return struct.unpack("f", struct.pack("f", float(number)))[0]


class Pairs(list):
    """The members of a JSON object in document order, repeats kept."""


def parse(text):
    """json.loads, keeping each object's members in order as Pairs."""
    return json.loads(text, object_pairs_hook=Pairs)


def same_value(expected, actual):
    """Equal JSON values; numbers that are floats on either side compare as float32.
    Objects are dicts or Pairs (from parse), compared with what they are."""
    if isinstance(expected, bool) or isinstance(actual, bool):
        return type(expected) is type(actual) and expected == actual
    if isinstance(expected, (int, float)) and isinstance(actual, (int, float)):
        if isinstance(expected, int) and isinstance(actual, int):
            return expected == actual
        return as_float32(expected) == as_float32(actual)
    if isinstance(expected, Pairs) or isinstance(actual, Pairs):
        if not (isinstance(expected, Pairs) and isinstance(actual, Pairs)):
            return False
        return len(expected) == len(actual) and all(
            ek == ak and same_value(ev, av) for (ek, ev), (ak, av) in zip(expected, actual)
        )
    if isinstance(expected, dict) and isinstance(actual, dict):
        return expected.keys() == actual.keys() and all(same_value(expected[k], actual[k]) for k in expected)
    if isinstance(expected, list) and isinstance(actual, list):
        return len(expected) == len(actual) and all(map(same_value, expected, actual))
    return type(expected) is type(actual) and expected == actual
