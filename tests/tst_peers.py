#!/usr/bin/env python3
"""The Python side of tst_peers: reads and writes mbox folders with mailbox.mbox.

tst_peers.py read FOLDER          prints a JSON list with, per message in file
                                  order, its From line (without "From "), its
                                  header block and its text, base64-encoded
tst_peers.py write FOLDER FILE... adds each file's bytes as one message
"""
import base64
import json
import mailbox
import sys


def encoded(data):
    return base64.b64encode(data).decode("ascii")


def read(folder):
    box = mailbox.mbox(folder, create=False)
    messages = []
    for key in sorted(box.keys()):
        text = box.get_bytes(key)
        end = text.find(b"\n\n")
        headers = text if end < 0 else text[: end + 1]
        messages.append(
            {
                "from": encoded(box.get_message(key).get_from().encode("latin-1")),
                "headers": encoded(headers),
                "text": encoded(text),
            }
        )
    box.close()
    json.dump(messages, sys.stdout)


def write(folder, files):
    box = mailbox.mbox(folder)
    box.lock()
    for name in files:
        with open(name, "rb") as source:
            box.add(source.read())
    box.flush()
    box.unlock()
    box.close()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
