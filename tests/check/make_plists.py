#!/usr/bin/env python3
"""Writes the where-froms fixtures: binary property lists made by Python's own plistlib, an
independent writer, and expected.json with the list each one should give.

Run once from this folder (python3 make_plists.py); the tests read the checked-in files.
"""
import json
import plistlib

many = [f"https://example.com/mirror/{i}" for i in range(300)]

CASES = {
    # name: (value written, strings expected)
    "download_and_page": (
        ["https://dl.example.com/setup.pkg", "https://example.com/downloads"],
        ["https://dl.example.com/setup.pkg", "https://example.com/downloads"],
    ),
    "one_string": ("https://example.com/a.dmg", ["https://example.com/a.dmg"]),
    "short_string": ("x", ["x"]),
    "unicode": (
        ["https://例え.jp/ファイル.zip", "https://example.com/😀"],
        ["https://例え.jp/ファイル.zip", "https://example.com/😀"],
    ),
    # Over 255 characters: the length follows as a two-byte integer.
    "long_string": ("https://example.com/" + "a" * 300, ["https://example.com/" + "a" * 300]),
    # Over 65,535 characters: a four-byte length, and offsets of three bytes.
    "very_long_string": ("h" * 70000, ["h" * 70000]),
    # Over 255 objects: references of two bytes.
    "many_items": (many, many),
    "empty_array": ([], []),
    "empty_strings_skipped": (["", "https://example.com/x", ""], ["https://example.com/x"]),
    "other_objects_skipped": ([1, "https://example.com/y", True, 2.5], ["https://example.com/y"]),
    "dictionary": ({"url": "https://example.com"}, []),
    "number": (42, []),
    "nested_array": ([["https://example.com/z"]], []),
}


def main():
    expected = {}
    for name, (value, strings) in CASES.items():
        with open(f"plists/{name}.bplist", "wb") as f:
            f.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False))
        expected[name] = strings
    with open("plists/expected.json", "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
