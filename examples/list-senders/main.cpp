// Prints the sender and subject of every message of a folder.
#include <quillon/mbox.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: list-senders FILE\n");
        return 2;
    }

    Quillon::MBox box;
    // Set before the load, since a missing file would otherwise be created empty; read-only, it
    // fails to load instead.
    box.setReadOnly(true);
    if (!box.load(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "list-senders: cannot load %s\n", argv[1]);
        return 1;
    }

    for (const Quillon::MBoxEntry &entry : box.entries()) {
        const std::unique_ptr<Vellum::Message> message = box.readMessage(entry);
        // Null also stands for a message without any text, so one such entry is skipped and the
        // listing goes on.
        if (!message)
            continue;
        const Vellum::Headers::From *from = message->from(Vellum::Headers::DontCreate);
        const Vellum::Headers::Subject *subject = message->subject(Vellum::Headers::DontCreate);
        // The emptiness check must come before first(), which needs a non-empty list.
        const QByteArray sender = from && !from->isEmpty() ? from->addresses().first() : "(none)";
        const QString title = subject ? subject->text() : QString();
        // The toUtf8() temporary lives until printf returns, so its pointer stays good for the
        // call.
        std::printf("%-30s %s\n", sender.constData(), title.toUtf8().constData());
    }
    return 0;
}
