#!/usr/bin/env python3
"""Python's email package on the Vellum bench's work, over the same messages.

    email_bench.py headers|full FOLDER

The folder is split at its separator lines as vellum-bench splits it, untimed.
headers: BytesHeaderParser with the default policy, then From's addresses, the
Date and the Subject. full: BytesParser, the same headers, then every leaf part
of walk(): get_content() for text parts (decoded and converted to str), and
get_payload(decode=True) for the others. Prints the seconds of the work and
what it found, as vellum-bench does.
"""

import email.parser
import email.policy
import os
import sys
import time


def split_folder(path):
    """The messages of an mbox folder, each without its separator line and closing empty line."""
    messages = []
    lines = None
    with open(path, "rb") as handle:
        for line in handle:
            if line.startswith(b"From "):
                if lines is not None:
                    messages.append(close(lines))
                lines = []
            elif lines is not None:
                lines.append(line)
    if lines is not None:
        messages.append(close(lines))
    return messages


def close(lines):
    message = b"".join(lines)
    if message.endswith(b"\r\n"):
        return message[:-2]
    if message.endswith(b"\n"):
        return message[:-1]
    return message


def read_headers(message, tally):
    sender = message["From"]
    if sender is not None:
        for address in sender.addresses:
            tally["header_bytes"] += len(address.addr_spec)
    date = message["Date"]
    if date is not None and date.datetime is not None:
        tally["header_bytes"] += 1
    subject = message["Subject"]
    if subject is not None:
        tally["header_bytes"] += len(str(subject))


def walk(message, tally):
    for part in message.walk():
        if part.is_multipart():
            continue
        tally["parts"] += 1
        if part.get_content_maintype() == "text":
            tally["text_parts"] += 1
            try:
                tally["text_units"] += len(part.get_content())
            except (LookupError, UnicodeError):
                # An unknown charset: the email package gives up where the others guess.
                tally["text_units"] += len(part.get_payload(decode=True) or b"")
        else:
            tally["decoded_bytes"] += len(part.get_payload(decode=True) or b"")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("headers", "full"):
        sys.exit(__doc__)
    work, path = sys.argv[1], sys.argv[2]
    messages = split_folder(path)
    size = os.path.getsize(path)
    tally = dict.fromkeys(("messages", "header_bytes", "parts", "text_parts", "text_units",
                           "decoded_bytes"), 0)
    policy = email.policy.default
    start = time.perf_counter()
    if work == "headers":
        parser = email.parser.BytesHeaderParser(policy=policy)
        for data in messages:
            read_headers(parser.parsebytes(data), tally)
            tally["messages"] += 1
    else:
        parser = email.parser.BytesParser(policy=policy)
        for data in messages:
            message = parser.parsebytes(data)
            read_headers(message, tally)
            walk(message, tally)
            tally["messages"] += 1
    seconds = time.perf_counter() - start
    print("seconds=%.6f bytes=%d %s" % (seconds, size, " ".join(
        "%s=%d" % item for item in tally.items())))


if __name__ == "__main__":
    main()
