#!/usr/bin/env python3
"""Parses JSON files strictly and prints the leaves of each, one a line, as
PATH=VALUE: PATH like extension.jobTime.hours or developer.tags[1].size,
VALUE as JSON text (strings decoded, non-ASCII characters as they are).
Each file's leaves follow a line "@@ok N" (N counts the files from 0), or
its failure is the line "@@error N REASON". Strict: the bytes must be UTF-8
(no replacement), the text one JSON value with nothing after it, with no
NaN, no infinities and no duplicate keys. Exit status 1 when any file fails.

usage: json_probe.py FILE..."""
import json
import sys


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def no_duplicates(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("a duplicate key among " + ", ".join(keys))
    return dict(pairs)


def leaves(path, value, out):
    if isinstance(value, dict):
        if not value:
            out.append(path + "={}")
        for key, item in value.items():
            leaves(path + "." + key if path else key, item, out)
    elif isinstance(value, list):
        if not value:
            out.append(path + "=[]")
        for i, item in enumerate(value):
            leaves("%s[%d]" % (path, i), item, out)
    else:
        out.append(path + "=" + json.dumps(value, ensure_ascii=False))


def main():
    status = 0
    out = sys.stdout.buffer
    for index, path in enumerate(sys.argv[1:]):
        with open(path, "rb") as f:
            data = f.read()
        try:
            text = data.decode("utf-8", "strict")
            value = json.loads(text, parse_constant=reject_constant,
                               object_pairs_hook=no_duplicates)
            lines = []
            leaves("", value, lines)
            block = "@@ok %d\n" % index + "".join(line + "\n" for line in lines)
            out.write(block.encode("utf-8", "strict"))
        except (UnicodeError, ValueError) as e:
            out.write(("@@error %d not strict UTF-8 JSON: %s\n" % (index, e)).encode("ascii", "replace"))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
