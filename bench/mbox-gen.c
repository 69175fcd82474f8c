/*
 * Writes a deterministic mbox folder of realistic messages for the benchmarks.
 *
 *   mbox-gen [--short] [--seed N] SIZE_MB OUT      a folder of about SIZE_MB MiB
 *   mbox-gen --append-source COUNT OUT             COUNT small messages to append
 *   mbox-gen --tiny COUNT OUT                      COUNT messages of a few lines each,
 *                                                  a folder of very many messages
 *   mbox-gen --large SIZE_MB OUT                   every message with an attachment of
 *                                                  1-4 MiB: a purge's gaps are large
 *
 * Long mode: mail with the usual header fields and time zones, bodies of
 * varied length, now and then a multipart message with a base64 attachment of
 * a few megabytes, body lines beginning "From " stored quoted, and some
 * messages with CR LF line ends. Short mode: patch-like messages whose lines
 * are about 30 bytes long. The last message of a folder is a copy of the first,
 * so that reading the one can be compared with reading the other.
 */

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Each message is built in a growable memory buffer and then written whole, so its size is known
   before it reaches the file. The put functions append to the end of that buffer, from single
   bytes up to header blocks, bodies and complete messages, and take their variety from one shared
   random stream. The dates come from a shared clock that moves forward with each new message.
   Because both are global, the bytes of a run depend on the order of the draws, and adding,
   removing or moving one draw changes what follows it. main sets the random state first, then
   hands over to one of three folder writers. */
struct buffer
{
    char *data;
    size_t size;
    size_t capacity;
};

/* Doubling keeps the number of reallocations small: with 65000 bytes held and 1000 more wanted,
   the capacity goes from 65536 to 131072. A buffer set to zero is a valid empty one, as realloc of
   a null pointer allocates. Pointers into data may be stale after this call. */
static void reserve(struct buffer *b, size_t extra)
{
    if (b->size + extra <= b->capacity)
        return;
    size_t capacity = b->capacity ? b->capacity : 65536;
    while (capacity < b->size + extra)
        capacity *= 2;
    char *data = realloc(b->data, capacity);
    if (!data) {
        perror("mbox-gen: realloc");
        exit(1);
    }
    b->data = data;
    b->capacity = capacity;
}

/* The source must not lie inside the same buffer, because reserve may move the data before the
   copy. */
static void put_bytes(struct buffer *b, const char *s, size_t n)
{
    reserve(b, n);
    memcpy(b->data + b->size, s, n);
    b->size += n;
}

static void put(struct buffer *b, const char *s)
{
    put_bytes(b, s, strlen(s));
}

static void put_char(struct buffer *b, char c)
{
    reserve(b, 1);
    b->data[b->size++] = c;
}

/* Formats straight into the free end of the buffer. A piece may have at most 511 characters, so
   longer text has to go through put or put_bytes. */
static void putf(struct buffer *b, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    /* The 512 bytes include the terminating zero that vsnprintf writes. The size grows by n alone,
       so the next piece overwrites that zero. */
    reserve(b, 512);
    const int n = vsnprintf(b->data + b->size, 512, format, args);
    va_end(args);
    /* vsnprintf returns the length the full text would have had, so 512 or more means that the
       piece was cut. */
    if (n < 0 || n >= 512) {
        fprintf(stderr, "mbox-gen: formatted piece too long\n");
        exit(1);
    }
    b->size += (size_t)n;
}

/* The single state behind every random choice. main sets it before the first draw. */
static uint64_t rng_state;

/* This is the SplitMix64 generator: the state steps by an odd constant, wrapping modulo 2^64, and
   the shifts and multiplications mix a copy of it. Any start value will do, zero included. */
static uint64_t next_random(void)
{
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

/* Gives 0 to n - 1. n must not be zero, since it is the divisor. */
static unsigned below(unsigned n)
{
    return (unsigned)(next_random() % n);
}

/* True about once in one_in calls. It uses up one draw whatever the answer, so even a choice that
   comes out false moves the stream on. */
static int chance(unsigned one_in)
{
    return below(one_in) == 0;
}

/* Works on true arrays only; for a pointer the division would not give the number of elements. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))
/* Each use makes a new draw, so a choice that is needed twice must be kept in a variable. */
#define PICK(a) ((a)[below(COUNT(a))])

/* The words are lower-case ASCII, which the capitalising in put_text_paragraph relies on, and have
   at most nine letters. A change in their number changes which word a draw selects. */
static const char *const words[] = {
    "the",      "of",       "and",     "to",       "in",       "is",       "that",      "for",
    "it",       "as",       "was",     "with",     "be",       "by",       "on",        "not",
    "he",       "this",     "are",     "or",       "his",      "from",     "at",        "which",
    "but",      "have",     "an",      "had",      "they",     "you",      "were",      "their",
    "one",      "all",      "we",      "can",      "her",      "has",      "there",     "been",
    "if",       "more",     "when",    "will",     "would",    "who",      "so",        "no",
    "meeting",  "report",   "folder",  "message",  "attached", "please",   "thanks",    "review",
    "schedule", "budget",   "project", "release",  "tomorrow", "morning",  "afternoon", "question",
    "answer",   "server",   "update",  "version",  "problem",  "solution", "figures",   "quarter",
    "office",   "travel",   "invoice", "contract", "draft",    "comments", "agenda",    "minutes",
    "deadline", "friday",   "monday",  "weekend",  "holiday",  "customer", "support",   "ticket",
    "network",  "backup",   "printer", "coffee",   "lunch",    "team",     "manager",   "account",
    "password", "document",
};

static const char *const first_names[] = {
    "Alice", "Bruno", "Carla", "Dmitri", "Elena", "Farid", "Greta", "Hiro",  "Ines",
    "Jonas", "Kaja",  "Luis",  "Mira",   "Nils",  "Olga",  "Pavel", "Quinn", "Rosa",
    "Sven",  "Tara",  "Umar",  "Vera",   "Wim",   "Xenia", "Yusuf", "Zoe",
};

static const char *const last_names[] = {
    "Abbott",  "Berger",   "Castro", "Dunn",   "Eriksen", "Fischer", "Garcia", "Horvat", "Ito",
    "Jansen",  "Kowalski", "Larsen", "Moreau", "Novak",   "Okafor",  "Petrov", "Quist",  "Rossi",
    "Schmidt", "Tanaka",   "Ueda",   "Varga",  "Weber",   "Young",   "Zimmer",
};

static const char *const domains[] = {
    "example.com",       "example.org",      "example.net",     "mail.example.com",
    "lists.example.org", "corp.example.net", "uni.example.edu",
};

/* put_rfc_date reads these by position: a sign, two digits of hours and two of minutes. */
static const char *const zones[] = {
    "+0000", "+0100", "+0200", "-0500", "-0800", "+0530", "+0900", "-0300", "+1000", "-0700",
};

/* Indexed by tm_wday, where 0 is Sunday; months is indexed by tm_mon, where 0 is January. */
static const char *const week_days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const months[]
    = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/* Moved forward before each new message is stamped, so separator dates rise through a folder,
   apart from the closing copy of the first message. */
static time_t clock_now = 1546300800; /* 2019-01-01 00:00:00 UTC */

struct message_style
{
    int crlf;
    /* Ends the lines of headers and body. The separator line does not use it and ends in a bare
       line feed in either style. */
    const char *eol;
};

static void end_line(struct buffer *b, const struct message_style *style)
{
    put(b, style->eol);
}

/* The number alone decides the address, so the separator, Return-Path and From of one message
   agree. Person 1000 gets first name 1000 % 26 = 12, last name 38 % 25 = 13 and domain 1000 % 7 =
   6. The combinations repeat only after 4550 numbers, so the 4000 people used for ordinary mail
   are all distinct. */
static void put_address(struct buffer *b, unsigned person)
{
    const char *first = first_names[person % COUNT(first_names)];
    const char *last = last_names[(person / COUNT(first_names)) % COUNT(last_names)];
    const char *domain = domains[person % COUNT(domains)];
    /* Setting bit 0x20 turns the ASCII capital into its small letter. */
    putf(b, "%c.%s@%s", first[0] | 0x20, last, domain);
}

static void put_mailbox(struct buffer *b, unsigned person)
{
    const char *first = first_names[person % COUNT(first_names)];
    const char *last = last_names[(person / COUNT(first_names)) % COUNT(last_names)];
    /* Picks one of three spellings of a mailbox: quoted name, plain name or bare address. The same
       person can therefore look different from one field to the next while the address stays the
       same. */
    switch (below(3)) {
    case 0:
        putf(b, "\"%s %s\" <", first, last);
        put_address(b, person);
        put_char(b, '>');
        break;
    case 1:
        putf(b, "%s %s <", first, last);
        put_address(b, person);
        put_char(b, '>');
        break;
    default:
        put_address(b, person);
    }
}

static void put_rfc_date(struct buffer *b, time_t when, const char *zone)
{
    int sign = zone[0] == '-' ? -1 : 1;
    /* For "+0530" this is (0 * 10 + 5) * 60 + 3 * 10 + 0 = 330 minutes, so 12:00 UTC is written as
       17:30 +0530. */
    int minutes
        = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[3] - '0') * 10 + (zone[4] - '0');
    /* Shifting the time and then using gmtime_r gives the wall clock of the zone without
       consulting the time zone of the machine. */
    time_t local = when + sign * minutes * 60;
    struct tm tm;
    gmtime_r(&local, &tm);
    putf(b, "%s, %d %s %d %02d:%02d:%02d %s", week_days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
         tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

static void put_separator(struct buffer *b, unsigned sender, time_t when)
{
    struct tm tm;
    /* The separator carries UTC, while the Date field of the same message shows the time in the
       zone drawn for it. */
    gmtime_r(&when, &tm);
    put(b, "From ");
    put_address(b, sender);
    /* Both day styles are found in the wild: space-padded and zero-padded. */
    putf(b, chance(2) ? " %s %s %2d %02d:%02d:%02d %d\n" : " %s %s %02d %02d:%02d:%02d %d\n",
         week_days[tm.tm_wday], months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
         tm.tm_year + 1900);
}

static void put_words(struct buffer *b, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        if (i)
            put_char(b, ' ');
        put(b, PICK(words));
    }
}

/* A body line that would read as a separator line, or as one already quoted,
 * gets one more '>' in front, as a mail program stores it. */
static void put_body_line(struct buffer *b, const char *line, size_t n,
                          const struct message_style *style)
{
    size_t quotes = 0;
    while (quotes < n && line[quotes] == '>')
        ++quotes;
    /* quotes never exceeds n, so the subtraction cannot wrap, and the length test keeps memcmp
       inside the line, which has no terminating zero. "From here" is stored as ">From here", and
       ">From an" as ">>From an". */
    if (n - quotes >= 5 && memcmp(line + quotes, "From ", 5) == 0)
        put_char(b, '>');
    put_bytes(b, line, n);
    end_line(b, style);
}

/* Fills each line with words until it reaches a drawn width of 50 to 76 characters. The last word
   may run past the width, so a line can be up to 85 characters long: 75, a space and nine letters. */
static void put_text_paragraph(struct buffer *b, unsigned lines, const struct message_style *style,
                               int quoted)
{
    char line[128];
    for (unsigned i = 0; i < lines; ++i) {
        size_t n = 0;
        const unsigned width = 50 + below(27);
        if (quoted) {
            line[n++] = '>';
            line[n++] = ' ';
        }
        int first = 1;
        while (n < width) {
            const char *word = PICK(words);
            const size_t length = strlen(word);
            /* Protects the array if longer words are added; with the present list a line stays
               well below this limit. */
            if (n + length + 1 > sizeof(line) - 1)
                break;
            if (!first)
                line[n++] = ' ';
            memcpy(line + n, word, length);
            /* Clearing bit 0x20 capitalises the first letter of an unquoted paragraph. When that
               word is "from", the line begins "From " and put_body_line has to quote it, so such
               lines also occur outside put_from_line. */
            if (first && !quoted && i == 0)
                line[n] &= ~0x20;
            n += length;
            first = 0;
        }
        put_body_line(b, line, n, style);
    }
}

static void put_from_line(struct buffer *b, const struct message_style *style)
{
    /* Some of these contain a time of day, as a separator line does, so a reader must go by the
       start of the line and not by the time alone. The fourth is already quoted and gains a second
       '>'. */
    static const char *const lines[] = {
        "From what I remember the figures were final.",
        "From the minutes of last week: nothing changed.",
        "From 9:30 to 11:00 the room is booked for us.",
        ">From an earlier note, quoted once already.",
        "From here on the plan is clear at 10:20 sharp.",
    };
    const char *line = PICK(lines);
    put_body_line(b, line, strlen(line), style);
}

/* Writes random characters of the base64 alphabet instead of encoding real data. The size is
   rounded up to whole groups of three bytes, so no '=' padding is needed. */
static void put_base64(struct buffer *b, size_t raw_size, const struct message_style *style)
{
    static const char alphabet[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t groups_per_line = 19; /* 76 characters */
    size_t groups = (raw_size + 2) / 3;
    /* Room for all characters and a two-byte end for each line, so the direct writes below need no
       check of their own. For 1048576 raw bytes there are 349526 groups on 18397 lines: 1398104 +
       36794 bytes. */
    reserve(b, groups * 4 + (groups / groups_per_line + 1) * 2);
    while (groups > 0) {
        const size_t in_line = groups < groups_per_line ? groups : groups_per_line;
        for (size_t g = 0; g < in_line; ++g) {
            /* One draw has more than the 24 bits needed for four characters of six bits each. */
            const uint64_t bits = next_random();
            char *out = b->data + b->size;
            out[0] = alphabet[bits & 63];
            out[1] = alphabet[(bits >> 6) & 63];
            out[2] = alphabet[(bits >> 12) & 63];
            out[3] = alphabet[(bits >> 18) & 63];
            b->size += 4;
        }
        groups -= in_line;
        end_line(b, style);
    }
}

static void put_header(struct buffer *b, const struct message_style *style, const char *name,
                       const char *value)
{
    putf(b, "%s: %s", name, value);
    end_line(b, style);
}

static void put_common_headers(struct buffer *b, const struct message_style *style, unsigned sender,
                               time_t when, int patch)
{
    /* Drawn once, so that the Received and Date fields of a message share one zone. */
    const char *zone = PICK(zones);
    putf(b, "Return-Path: <");
    put_address(b, sender);
    put_char(b, '>');
    end_line(b, style);
    for (unsigned hop = 1 + below(4); hop > 0; --hop) {
        putf(b, "Received: from relay%u.%s (relay%u.%s [192.0.2.%u])", hop, PICK(domains), hop,
             PICK(domains), below(250) + 1);
        end_line(b, style);
        /* The leading tab marks a folded header: this line and the next one still belong to the
           Received field. */
        putf(b, "\tby mx%u.example.org with ESMTPS id %08x%04x;", below(9), (unsigned)next_random(),
             below(65536));
        end_line(b, style);
        put(b, "\t");
        put_rfc_date(b, when - hop * 7, zone);
        end_line(b, style);
    }
    putf(b, "Message-ID: <%016llx.%u@%s>", (unsigned long long)next_random(), below(100000),
         PICK(domains));
    end_line(b, style);
    put(b, "Date: ");
    put_rfc_date(b, when, zone);
    if (chance(4))
        put(b, " (UTC)");
    end_line(b, style);
    put(b, "From: ");
    put_mailbox(b, sender);
    end_line(b, style);
    put(b, "To: ");
    put_mailbox(b, below(4000));
    end_line(b, style);
    if (chance(3)) {
        put(b, "Cc: ");
        for (unsigned i = 1 + below(3); i > 0; --i) {
            put_mailbox(b, below(4000));
            if (i > 1)
                put(b, ", ");
        }
        end_line(b, style);
    }
    put(b, "Subject: ");
    if (patch) {
        /* The part number is 1 to 5 and the total 5 to 9, so the number never exceeds the total. */
        putf(b, "[PATCH %u/%u] %s: ", 1 + below(5), 5 + below(5), PICK(words));
        put_words(b, 3 + below(6));
    } else {
        if (chance(3))
            put(b, "Re: ");
        put_words(b, 3 + below(7));
    }
    end_line(b, style);
    if (chance(3)) {
        putf(b, "In-Reply-To: <%016llx@%s>", (unsigned long long)next_random(), PICK(domains));
        end_line(b, style);
    }
    if (chance(4))
        put_header(b, style, "X-Mailer", "Generic Mail Client 4.2");
    if (chance(5))
        put_header(b, style, "List-Id", "<team.lists.example.org>");
    put_header(b, style, "MIME-Version", "1.0");
}

static void put_plain_body(struct buffer *b, const struct message_style *style)
{
    /* Most mail is short, some is long: a geometric number of paragraphs. */
    unsigned paragraphs = 1;
    /* Goes on four times out of five, which gives about five paragraphs on average; the limit of
       40 stops a long run of luck. */
    while (paragraphs < 40 && !chance(5))
        ++paragraphs;
    for (unsigned p = 0; p < paragraphs; ++p) {
        if (p)
            end_line(b, style);
        if (chance(12))
            put_from_line(b, style);
        put_text_paragraph(b, 1 + below(12), style, chance(4));
    }
    end_line(b, style);
    put(b, "-- ");
    end_line(b, style);
    put_words(b, 3);
    end_line(b, style);
}

/* In large mode every message carries an attachment. */
static int large = 0;

static void put_mail(struct buffer *b, unsigned sender, time_t when,
                     const struct message_style *style, int allow_attachment)
{
    put_common_headers(b, style, sender, when, 0);
    /* The order of the tests matters to the stream: in large mode, or when attachments are not
       allowed, chance is not called and no draw is used. */
    if (large || (allow_attachment && chance(1500))) {
        /* Kept in a variable because the header and the three delimiter lines must carry the same
           value. The mask leaves 32 bits, which fit the eight hex digits. Base64 text without
           padding has no '=', so the attachment cannot contain the delimiter. */
        const unsigned long boundary = (unsigned long)(next_random() & 0xffffffffu);
        putf(b, "Content-Type: multipart/mixed; boundary=\"=_part_%08lx\"", boundary);
        end_line(b, style);
        /* The second line end makes the empty line that closes the message header. */
        end_line(b, style);
        put(b, "This is a multi-part message in MIME format.");
        end_line(b, style);
        end_line(b, style);
        putf(b, "--=_part_%08lx", boundary);
        end_line(b, style);
        put_header(b, style, "Content-Type", "text/plain; charset=us-ascii");
        end_line(b, style);
        put_plain_body(b, style);
        end_line(b, style);
        putf(b, "--=_part_%08lx", boundary);
        end_line(b, style);
        put_header(b, style, "Content-Type", "application/octet-stream; name=\"data.bin\"");
        put_header(b, style, "Content-Transfer-Encoding", "base64");
        put_header(b, style, "Content-Disposition", "attachment; filename=\"data.bin\"");
        end_line(b, style);
        /* Between 1 and 4 MiB of raw size plus up to 65535 bytes; as base64 it takes up over a
           third more in the folder. */
        put_base64(b, (1 + below(4)) * 1024 * 1024 + below(65536), style);
        putf(b, "--=_part_%08lx--", boundary);
        end_line(b, style);
    } else {
        put_header(b, style, "Content-Type",
                   chance(2) ? "text/plain; charset=utf-8" : "text/plain; charset=us-ascii");
        put_header(b, style, "Content-Transfer-Encoding", chance(2) ? "8bit" : "7bit");
        end_line(b, style);
        put_plain_body(b, style);
    }
}

static void put_code_line(struct buffer *b, const struct message_style *style)
{
    /* The repeated space makes three lines out of five context lines. The prefix also means that
       no code line can begin "From ", so put_body_line is not needed here. */
    static const char *const prefixes[] = {" ", " ", " ", "+", "-"};
    static const char *const statements[] = {
        "\treturn ret;",
        "\tif (!dev)",
        "\t\treturn -ENODEV;",
        "\tret = device_init(dev, &config);",
        "}",
        "",
        "\tint i, ret = 0;",
        "\tstruct queue_item *item;",
        "\tfor (i = 0; i < queue->count; i++)",
        "\t\tkfree(item->buffer);",
        "\tspin_lock_irqsave(&queue->lock, flags);",
        "\tspin_unlock_irqrestore(&queue->lock, flags);",
        "\tgoto out_unlock;",
        "out_unlock:",
        "\tput_device(&pdev->dev);",
        "\tif (ret < 0)",
        "\t\tdev_err(dev, \"probe failed: %d\\n\", ret);",
        "\tlist_del_init(&item->node);",
        "static int driver_probe(struct device *dev)",
        "\tdev->flags |= DEVICE_FLAG_READY;",
        "\tret = regmap_update_bits(map, REG_CTRL, mask, val);",
        "\t/* the hardware needs a moment here */",
        "\tusleep_range(100, 200);",
        "\treturn 0;",
    };
    put(b, PICK(prefixes));
    put(b, PICK(statements));
    end_line(b, style);
}

static void put_patch(struct buffer *b, unsigned sender, time_t when,
                      const struct message_style *style)
{
    put_common_headers(b, style, sender, when, 1);
    put_header(b, style, "Content-Type", "text/plain; charset=us-ascii");
    end_line(b, style);
    put_text_paragraph(b, 2 + below(5), style, 0);
    end_line(b, style);
    putf(b, "Signed-off-by: ");
    put_mailbox(b, sender);
    end_line(b, style);
    put(b, "---");
    end_line(b, style);
    /* Drawn once and used by both loops, so the summary lists as many files as there are diffs. */
    const unsigned files = 1 + below(4);
    for (unsigned f = 0; f < files; ++f) {
        putf(b, " drivers/%s/core%u.c | %u ++--", PICK(words), f, 2 + below(40));
        end_line(b, style);
    }
    for (unsigned f = 0; f < files; ++f) {
        putf(b, "diff --git a/drivers/x/core%u.c b/drivers/x/core%u.c", f, f);
        end_line(b, style);
        /* Values below 2^28 fit in seven hex digits, which keeps the width of the index line
           constant. */
        putf(b, "index %07x..%07x 100644", below(1u << 28), below(1u << 28));
        end_line(b, style);
        putf(b, "--- a/drivers/x/core%u.c", f);
        end_line(b, style);
        putf(b, "+++ b/drivers/x/core%u.c", f);
        end_line(b, style);
        for (unsigned hunk = 1 + below(4); hunk > 0; --hunk) {
            const unsigned at = 10 + below(900);
            putf(b, "@@ -%u,12 +%u,13 @@", at, at);
            end_line(b, style);
            for (unsigned lines = 8 + below(40); lines > 0; --lines)
                put_code_line(b, style);
        }
    }
    put(b, "-- ");
    end_line(b, style);
    put(b, "2.39.2");
    end_line(b, style);
}

/* One message with its separator line and the empty line that closes it. */
static void put_message(struct buffer *b, int patch, int allow_attachment)
{
    /* Moves the clock on by 30 to 4029 seconds. */
    clock_now += 30 + below(4000);
    const unsigned sender = below(4000);
    struct message_style style = {0, "\n"};
    /* One mail in forty gets CR LF line ends; patches never do, and make no draw for it. */
    if (!patch && chance(40)) {
        style.crlf = 1;
        style.eol = "\r\n";
    }
    put_separator(b, sender, clock_now);
    if (patch)
        put_patch(b, sender, clock_now, &style);
    else
        put_mail(b, sender, clock_now, &style, allow_attachment);
    /* The closing empty line follows the style of the message, so after CR LF mail it is itself CR
       LF. */
    end_line(b, &style);
}

static void write_all(FILE *out, const struct buffer *b)
{
    if (fwrite(b->data, 1, b->size, out) != b->size) {
        perror("mbox-gen: write");
        exit(1);
    }
}

static FILE *open_output(const char *path)
{
    FILE *out = fopen(path, "wb");
    if (!out) {
        perror(path);
        exit(1);
    }
    /* The stream uses this buffer until it is closed, so it must outlive this function, hence
       static. As there is just one, only one output may be open at a time. */
    static char stream_buffer[1 << 22];
    setvbuf(out, stream_buffer, _IOFBF, sizeof(stream_buffer));
    return out;
}

static void close_output(FILE *out, const char *path)
{
    /* Closing flushes what is still buffered, so a full disk may show up only here and not in
       write_all. */
    if (fclose(out) != 0) {
        perror(path);
        exit(1);
    }
}

static int usage(void)
{
    fprintf(stderr,
            "usage: mbox-gen [--short] [--seed N] SIZE_MB OUT\n"
            "       mbox-gen --append-source COUNT OUT\n"
            "       mbox-gen --tiny COUNT OUT\n"
            "       mbox-gen --large SIZE_MB OUT\n");
    return 2;
}

/* The first message is kept in a buffer of its own for the whole run, since it is written again at
   the end. Even a tiny target therefore gives at least two messages. */
static void write_folder(const char *path, unsigned long long target, int patch)
{
    FILE *out = open_output(path);
    struct buffer first = {0};
    struct buffer message = {0};
    put_message(&first, patch, 0);
    write_all(out, &first);
    unsigned long long written = first.size;
    /* Counts the closing copy in advance. With a target of 1048576 and a first message of 3000
       bytes, the loop ends once 1045576 bytes are written. The last new message may overshoot, so
       the folder is never smaller than the target. */
    while (written + first.size < target) {
        /* Resetting only the size keeps the allocated memory for the next message. */
        message.size = 0;
        put_message(&message, patch, 1);
        write_all(out, &message);
        written += message.size;
    }
    /* The same bytes again, with the old date and the same Message-ID, so the last two messages
       are not in date order and one ID occurs twice. */
    write_all(out, &first);
    close_output(out, path);
    free(first.data);
    free(message.data);
}

static void write_append_source(const char *path, unsigned long count)
{
    FILE *out = open_output(path);
    struct buffer message = {0};
    for (unsigned long i = 0; i < count; ++i) {
        message.size = 0;
        /* No attachments here, unless large mode is on, and never a patch. */
        put_message(&message, 0, 0);
        write_all(out, &message);
    }
    close_output(out, path);
    free(message.data);
}

/* A separator line, three header fields and a line of body, about 200 bytes:
 * for folders of millions of messages, where the per-message costs show. */
static void put_tiny_message(struct buffer *b, unsigned long number)
{
    const unsigned sender = below(1000);
    /* Steps of 1 to 60 seconds, so that millions of messages do not run far into the future. */
    clock_now += 1 + below(60);
    put_separator(b, sender, clock_now);
    put(b, "From: ");
    put_mailbox(b, sender);
    /* The running number makes each Message-ID unique within the folder without a draw. Line ends
       are bare line feeds here. */
    putf(b, "\nSubject: note %lu\nMessage-ID: <%lu@tiny.example.org>\n\n", number, number);
    put_words(b, 3 + below(8));
    put(b, "\n\n");
}

static void write_tiny_folder(const char *path, unsigned long count)
{
    FILE *out = open_output(path);
    struct buffer messages = {0};
    for (unsigned long i = 0; i < count; ++i) {
        put_tiny_message(&messages, i);
        /* Small messages are gathered and written about 1 MiB at a time. The second test writes
           the remainder with the last message. */
        if (messages.size >= 1 << 20 || i + 1 == count) {
            write_all(out, &messages);
            messages.size = 0;
        }
    }
    close_output(out, path);
    free(messages.data);
}

int main(int argc, char **argv)
{
    int patch = 0;
    int append_source = 0;
    int tiny = 0;
    unsigned long long seed = 1;
    int i = 1;
    /* Options must come first: the loop stops at the first argument that does not begin with two
       dashes. A --seed with no value after it falls through to the usage text. */
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (strcmp(argv[i], "--short") == 0)
            patch = 1;
        else if (strcmp(argv[i], "--append-source") == 0)
            append_source = 1;
        else if (strcmp(argv[i], "--tiny") == 0)
            tiny = 1;
        else if (strcmp(argv[i], "--large") == 0)
            large = 1;
        else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = strtoull(argv[++i], NULL, 10);
        else
            return usage();
    }
    if (argc - i != 2)
        return usage();
    const unsigned long long amount = strtoull(argv[i], NULL, 10);
    const char *path = argv[i + 1];
    /* strtoull gives 0 for text that is not a number, so this refuses a mistyped amount as well as
       a zero. */
    if (amount == 0)
        return usage();

    /* The mode is mixed into the seed, so that messages made with --append-source differ from
       those of a folder made with the same seed. */
    rng_state = seed * 0x2545f4914f6cdd1dULL + (patch ? 7 : 0) + (append_source ? 13 : 0)
                + (large ? 29 : 0);
    /* --tiny wins over --append-source. The patch style reaches write_folder alone; with the other
       two, --short only changes the random stream. */
    if (tiny)
        write_tiny_folder(path, (unsigned long)amount);
    else if (append_source)
        write_append_source(path, (unsigned long)amount);
    else
        write_folder(path, amount * 1024 * 1024, patch);
    return 0;
}
