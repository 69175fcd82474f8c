#!/usr/bin/env python3
"""The everyday tasks of mbox-tool done with Python's standard mailbox and email modules,
each as one whole process, for bench/tool-run.

    mailbox_tasks.py list FILE               number, date, sender and subject of every message
    mailbox_tasks.py count FILE              the number of messages
    mailbox_tasks.py count-subject FILE TEXT those whose decoded Subject holds TEXT, any case
    mailbox_tasks.py count-body FILE REGEX   those whose text after the header block matches
    mailbox_tasks.py show FILE N             the text of message N (from 1)
    mailbox_tasks.py export FILE TARGET      every message appended to the mbox TARGET
    mailbox_tasks.py maildir FILE DIR        every message added to the Maildir DIR
    mailbox_tasks.py eml FILE DIR            every message written as DIR/N.eml
    mailbox_tasks.py import-maildir DIR TARGET   every message of the Maildir DIR appended to TARGET

Header blocks are parsed alone (BytesHeaderParser, the default policy for the
decoded fields); messages are copied as bytes, with their separator line where
the target is an mbox.
"""

import email.parser
import email.policy
import mailbox
import os
import re
import sys

from mailbox_bench import read_header_block

HEADER_PARSER = email.parser.BytesHeaderParser(policy=email.policy.default)


def headers(box):
    for key in box.iterkeys():
        yield HEADER_PARSER.parsebytes(read_header_block(box.get_file(key)))


def run_list(path):
    out = sys.stdout
    for number, fields in enumerate(headers(mailbox.mbox(path, create=False)), 1):
        out.write("%d\t%s\t%s\t%s\n" % (number, fields.get("Date", ""), fields.get("From", ""),
                                        fields.get("Subject", "")))


def run_count(path):
    print(len(mailbox.mbox(path, create=False)))


def run_count_subject(path, text):
    text = text.lower()
    print(sum(1 for fields in headers(mailbox.mbox(path, create=False))
              if text in str(fields.get("Subject", "")).lower()))


def run_count_body(path, pattern):
    expression = re.compile(pattern.encode())
    box = mailbox.mbox(path, create=False)
    found = 0
    for key in box.iterkeys():
        message = box.get_bytes(key)
        end = re.search(rb"\r?\n\r?\n", message)
        if end and expression.search(message, end.end()):
            found += 1
    print(found)


def run_show(path, number):
    box = mailbox.mbox(path, create=False)
    sys.stdout.buffer.write(box.get_bytes(box.keys()[int(number) - 1]))


def run_export(path, target):
    box = mailbox.mbox(path, create=False)
    out = mailbox.mbox(target)
    out.lock()
    for key in box.iterkeys():
        out.add(box.get_file(key, from_=True).read())
    out.flush()
    out.unlock()
    out.close()


def run_maildir(path, directory):
    box = mailbox.mbox(path, create=False)
    out = mailbox.Maildir(directory, factory=None, create=True)
    for key in box.iterkeys():
        out.add(box.get_bytes(key))


def run_eml(path, directory):
    box = mailbox.mbox(path, create=False)
    os.makedirs(directory, exist_ok=True)
    for number, key in enumerate(box.iterkeys(), 1):
        with open(os.path.join(directory, "%d.eml" % number), "wb") as handle:
            handle.write(box.get_bytes(key))


def run_import_maildir(directory, target):
    source = mailbox.Maildir(directory, factory=None, create=False)
    out = mailbox.mbox(target)
    out.lock()
    for key in sorted(source.iterkeys()):
        out.add(source.get_bytes(key))
    out.flush()
    out.unlock()
    out.close()


TASKS = {
    "list": run_list,
    "count": run_count,
    "count-subject": run_count_subject,
    "count-body": run_count_body,
    "show": run_show,
    "export": run_export,
    "maildir": run_maildir,
    "eml": run_eml,
    "import-maildir": run_import_maildir,
}


def main(argv):
    task = TASKS.get(argv[1]) if len(argv) > 2 else None
    if task is None or task.__code__.co_argcount != len(argv) - 2:
        sys.exit(__doc__)
    task(*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
