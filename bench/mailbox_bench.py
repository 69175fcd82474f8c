#!/usr/bin/env python3
"""The same benchmark operations done with Python's standard mailbox and email modules.

    mailbox_bench.py OP FOLDER
    mailbox_bench.py append FOLDER SOURCE COUNT

Prints "seconds=S messages=N bytes=B" for the operation alone; opening the
folder and building its table of contents are timed only for "index".
"""

import mailbox
import os
import sys
import time


def open_box(path):
    box = mailbox.mbox(path, create=False)
    return box, box.keys()


def run_index(path):
    start = time.perf_counter()
    box, keys = open_box(path)
    seconds = time.perf_counter() - start
    box.close()
    return seconds, len(keys), os.path.getsize(path)


def run_readall(path):
    box, keys = open_box(path)
    start = time.perf_counter()
    total = 0
    for key in keys:
        total += len(box.get_bytes(key))
    seconds = time.perf_counter() - start
    box.close()
    return seconds, len(keys), total


def read_header_block(handle):
    block = []
    while True:
        line = handle.readline()
        if not line or line in (b"\n", b"\r\n"):
            return b"".join(block)
        block.append(line)


def run_headers(path):
    box, keys = open_box(path)
    start = time.perf_counter()
    total = 0
    for key in keys:
        total += len(read_header_block(box.get_file(key, from_=True)))
    seconds = time.perf_counter() - start
    box.close()
    return seconds, len(keys), total


def run_parseall(path):
    box, keys = open_box(path)
    start = time.perf_counter()
    total = 0
    for key in keys:
        message = box.get_message(key)
        total += len(message.keys())
    seconds = time.perf_counter() - start
    box.close()
    return seconds, len(keys), total


def run_append(path, source_path, count):
    source, source_keys = open_box(source_path)
    texts = [source.get_bytes(key) for key in source_keys[:count]]
    source.close()
    if len(texts) != count:
        sys.exit("mailbox_bench: the source has fewer than %d messages" % count)
    box, _ = open_box(path)
    size_before = os.path.getsize(path)
    start = time.perf_counter()
    for text in texts:
        box.add(text)
    box.flush()
    seconds = time.perf_counter() - start
    box.close()
    return seconds, count, os.path.getsize(path) - size_before


def chosen(operation, count):
    if operation == "purgefirst":
        return [0]
    if operation == "purgelast":
        return [count - 1]
    return [index for index in range(count) if index % 10 == 5]


def run_purge(path, operation):
    box, keys = open_box(path)
    size_before = os.path.getsize(path)
    removed = [keys[index] for index in chosen(operation, len(keys))]
    start = time.perf_counter()
    for key in removed:
        box.remove(key)
    box.flush()
    seconds = time.perf_counter() - start
    box.close()
    return seconds, len(keys) - len(removed), size_before - os.path.getsize(path)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    operation, path = argv[1], argv[2]
    if operation == "append":
        if len(argv) != 5:
            sys.exit(__doc__)
        result = run_append(path, argv[3], int(argv[4]))
    elif operation in ("purgefirst", "purgelast", "purge10"):
        result = run_purge(path, operation)
    elif operation in ("index", "readall", "headers", "parseall"):
        result = globals()["run_" + operation](path)
    else:
        sys.exit(__doc__)
    print("seconds=%.6f messages=%d bytes=%d" % result)


if __name__ == "__main__":
    main(sys.argv)
