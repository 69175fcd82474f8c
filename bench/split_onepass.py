#!/usr/bin/env python3
"""One pass over an mbox folder that appends each message, bytes as they are,
to DIR/YYYY-MM.mbox (or DIR/YYYY.mbox) by its Date field: the yardstick for
`mbox-tool split`. No locking, no journal, no sync.

    split_onepass.py FILE DIR [year|month]
"""
import email.utils
import os
import re
import sys

DATE = re.compile(rb"^Date:[ \t]*(.*)$", re.MULTILINE | re.IGNORECASE)


def target(head, by_month):
    found = DATE.search(head)
    parsed = email.utils.parsedate_tz(found.group(1).decode("latin-1")) if found else None
    if not parsed:
        return "undated"
    return "%04d-%02d" % parsed[:2] if by_month else "%04d" % parsed[0]


def main():
    source, directory = sys.argv[1], sys.argv[2]
    by_month = len(sys.argv) < 4 or sys.argv[3] == "month"
    os.makedirs(directory, mode=0o700, exist_ok=True)
    outputs = {}
    with open(source, "rb") as folder:
        data = folder.read()
    starts = [m.start() for m in re.finditer(rb"(?:^|(?<=\n\n)|(?<=\n\r\n))From ", data)]
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(data)
        message = data[start:end]
        head = message[: message.find(b"\n\n") + 1]
        name = target(head, by_month)
        if name not in outputs:
            outputs[name] = open(os.path.join(directory, name + ".mbox"), "ab")
        outputs[name].write(message)
    for output in outputs.values():
        output.close()
    print("split %d messages into %d folders" % (len(starts), len(outputs)))


if __name__ == "__main__":
    main()
