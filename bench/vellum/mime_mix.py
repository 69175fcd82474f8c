#!/usr/bin/env python3
"""Writes a deterministic mbox folder of MIME mail for the Vellum bench.

    mime_mix.py [--seed N] COUNT OUT

The mix, by share of messages: plain text in US-ASCII or UTF-8 (40 %); text
in quoted-printable, Latin-1, windows-1252 or UTF-8 (15 %); text in another
charset (KOI8-R, windows-1251, ISO-8859-2, Shift_JIS, ISO-2022-JP, GB2312,
Big5, EUC-KR), 8-bit or base64 (12 %); multipart/alternative with a
quoted-printable text and HTML pair (15 %); multipart/mixed with a text part
and one or two base64 attachments of 2 to 512 KiB (12 %); a forwarded
message/rfc822 inside multipart/mixed (3 %); multipart/mixed holding a
multipart/alternative and an attachment (3 %). Subjects and display names are
encoded words now and then; 1 message in 20 has CR LF line ends.
"""

import argparse
import base64
import email.utils
import quopri
import random
import urllib.parse

WORDS = ("report meeting folder message review please thanks budget draft agenda notes "
         "schedule project update release minutes invoice travel plan quarter team "
         "customer office summary proposal contract").split()
NAMES = ("Alice Martin", "Bob Stone", "Carla Diaz", "Jörg Müller", "Zoë Laurent",
         "Иван Петров", "Łukasz Wróbel", "山田 太郎", "Kim Min-jun", "Chen Wei")
ACCENTED = "Grüße aus München, café crème, naïve façade, Ærøskøbing, señor, "
FOREIGN = (
    ("koi8-r", "Привет, это письмо о встрече в понедельник. "),
    ("windows-1251", "Добрый день, отчёт за квартал во вложении. "),
    ("iso-8859-2", "Dzień dobry, proszę o przegląd łączy. "),
    ("shift_jis", "こんにちは、会議の資料をお送りします。"),
    ("iso-2022-jp", "お世話になっております。議事録を送付します。"),
    ("gb2312", "你好，这是关于下周会议的通知。"),
    ("big5", "您好，附件是本季度的報告。"),
    ("euc-kr", "안녕하세요, 회의 자료를 보내드립니다. "),
)


class Writer:
    def __init__(self, seed):
        self.random = random.Random(seed)
        self.when = 1600000000
        self.serial = 0

    def words(self, count):
        return " ".join(self.random.choice(WORDS) for _ in range(count))

    def paragraph_lines(self, lines):
        return [self.words(self.random.randint(6, 13)).capitalize() + "." for _ in range(lines)]

    def encoded_word(self, text):
        if self.random.random() < 0.5:
            return "=?UTF-8?B?%s?=" % base64.b64encode(text.encode()).decode()
        return "=?UTF-8?Q?%s?=" % "".join(
            chr(byte) if chr(byte).isalnum() and byte < 128 else "_" if byte == 32 else
            "=%02X" % byte for byte in text.encode())

    def mailbox(self):
        name = self.random.choice(NAMES)
        address = "%s@example.%s" % (name.split()[0].lower().encode("ascii", "ignore").decode()
                                     or "user", self.random.choice(("com", "org", "net")))
        if name.isascii():
            return '"%s" <%s>' % (name, address)
        return "%s <%s>" % (self.encoded_word(name), address)

    def headers(self, content_headers):
        self.when += self.random.randint(30, 4000)
        self.serial += 1
        subject = self.words(self.random.randint(2, 7)).capitalize()
        if self.random.random() < 0.2:
            subject = self.encoded_word(subject + " – " + self.random.choice(NAMES))
        stamp = self.when
        lines = [
            "Return-Path: <bounce-%d@lists.example.org>" % self.serial,
            "Received: from mail.example.org (mail.example.org [192.0.2.%d])" % (self.serial % 250),
            "\tby mx.example.net with ESMTPS id %08x; %s" % (self.serial, rfc_date(stamp)),
            "From: %s" % self.mailbox(),
            "To: %s" % self.mailbox(),
            "Subject: %s" % subject,
            "Date: %s" % rfc_date(stamp),
            "Message-ID: <%d.%d@example.org>" % (stamp, self.serial),
            "MIME-Version: 1.0",
        ]
        return lines + content_headers

    def plain_text(self):
        return "\n".join(self.paragraph_lines(self.random.randint(3, 40))) + "\n"

    def accented_text(self):
        lines = self.paragraph_lines(self.random.randint(3, 30))
        for i in range(0, len(lines), 3):
            lines[i] = ACCENTED + lines[i] + " " + self.words(12) + "."
        return "\n".join(lines) + "\n"

    def qp(self, text, charset):
        return quopri.encodestring(text.encode(charset, "replace")).decode("ascii")

    def quoted_printable_text(self):
        charset = self.random.choice(("iso-8859-1", "windows-1252", "utf-8"))
        return (["Content-Type: text/plain; charset=%s" % charset,
                 "Content-Transfer-Encoding: quoted-printable"],
                self.qp(self.accented_text(), charset))

    def text_part(self):
        if self.random.random() < 0.4:
            return self.quoted_printable_text()
        return (["Content-Type: text/plain; charset=us-ascii",
                 "Content-Transfer-Encoding: 7bit"], self.plain_text())

    def foreign_text(self):
        charset, sentence = self.random.choice(FOREIGN)
        text = "\n".join(sentence * self.random.randint(1, 4) for _ in range(self.random.randint(3, 25)))
        data = (text + "\n").encode(charset)
        if charset == "iso-2022-jp" or self.random.random() < 0.5:
            encoding = "7bit" if charset == "iso-2022-jp" else "8bit"
            body = data.decode("latin1")
        else:
            encoding = "base64"
            body = base64.encodebytes(data).decode("ascii")
        return (["Content-Type: text/plain; charset=\"%s\"" % charset,
                 "Content-Transfer-Encoding: %s" % encoding], body)

    def html(self, text):
        paragraphs = "".join("<p>%s</p>\n" % line for line in text.splitlines())
        page = "<html><head><meta charset=\"utf-8\"></head><body>\n%s</body></html>\n" % paragraphs
        return (["Content-Type: text/html; charset=utf-8",
                 "Content-Transfer-Encoding: quoted-printable"], self.qp(page, "utf-8"))

    def attachment(self):
        size = int(2 ** self.random.uniform(11, 19))  # 2 KiB to 512 KiB, as many small as large
        kind = self.random.choice((("application/pdf", "report.pdf"),
                                   ("image/jpeg", "photo.jpg"),
                                   ("application/octet-stream", "data.bin"),
                                   ("application/zip", "Überblick März.zip")))
        mime_type, name = kind
        data = self.random.randbytes(size)
        if name.isascii():
            parameters = '; name="%s"' % name, '; filename="%s"' % name
        else:
            parameters = ('; name="%s"' % self.encoded_word(name),
                          "; filename*=UTF-8''%s" % urllib.parse.quote(name, safe=""))
        return (["Content-Type: %s%s" % (mime_type, parameters[0]),
                 "Content-Transfer-Encoding: base64",
                 "Content-Disposition: attachment%s" % parameters[1]],
                base64.encodebytes(data).decode("ascii"))

    def multipart(self, subtype, parts):
        self.serial += 1
        boundary = "=_mix_%08x_%d" % (self.random.getrandbits(32), self.serial)
        lines = ["This is a multi-part message in MIME format.", ""]
        for headers, body in parts:
            lines.append("--" + boundary)
            lines.extend(headers)
            lines.append("")
            lines.append(body.rstrip("\n"))
        lines.append("--%s--" % boundary)
        return (["Content-Type: multipart/%s; boundary=\"%s\"" % (subtype, boundary)],
                "\n".join(lines) + "\n")

    def alternative(self):
        text = self.accented_text()
        return self.multipart("alternative", [(["Content-Type: text/plain; charset=utf-8",
                                                "Content-Transfer-Encoding: quoted-printable"],
                                               self.qp(text, "utf-8")), self.html(text)])

    def forwarded(self):
        inner_headers, inner_body = self.text_part()
        inner = "\n".join(self.headers(inner_headers)) + "\n\n" + inner_body
        return self.multipart("mixed", [self.text_part(),
                                        (["Content-Type: message/rfc822",
                                          "Content-Disposition: inline"], inner)])

    def message(self):
        share = self.random.random()
        if share < 0.40:
            headers, body = (["Content-Type: text/plain; charset=%s" % self.random.choice(
                ("us-ascii", "utf-8"))], self.plain_text())
        elif share < 0.55:
            headers, body = self.quoted_printable_text()
        elif share < 0.67:
            headers, body = self.foreign_text()
        elif share < 0.82:
            headers, body = self.alternative()
        elif share < 0.94:
            attachments = [self.attachment() for _ in range(self.random.randint(1, 2))]
            headers, body = self.multipart("mixed", [self.text_part()] + attachments)
        elif share < 0.97:
            headers, body = self.forwarded()
        else:
            headers, body = self.multipart("mixed", [self.alternative(), self.attachment()])
        text = "\n".join(self.headers(headers)) + "\n\n" + body
        if self.random.random() < 0.05:
            text = text.replace("\n", "\r\n")
        return text


def rfc_date(stamp):
    return email.utils.formatdate(stamp, localtime=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("count", type=int)
    parser.add_argument("out")
    args = parser.parse_args()
    writer = Writer(args.seed)
    with open(args.out, "wb") as out:
        for _ in range(args.count):
            # Every character stands for one byte: 8-bit bodies were decoded as Latin-1.
            text = writer.message()
            out.write(b"From bench@example.org Mon Jan  1 00:00:00 2024\n")
            out.write(text.encode("latin1"))
            out.write(b"\r\n" if text.endswith("\r\n") else b"\n")


if __name__ == "__main__":
    main()
