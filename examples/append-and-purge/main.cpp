// Appends a message read from a file to a folder, then purges the oldest N messages.
#include <quillon/mbox.h>

#include <QFile>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: append-and-purge FOLDER MESSAGE_FILE N\n");
        return 2;
    }

    QFile input(QString::fromLocal8Bit(argv[2]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "append-and-purge: cannot read %s\n", argv[2]);
        return 1;
    }
    auto message = std::make_shared<Vellum::Message>();
    message->setContent(Vellum::CRLFtoLF(input.readAll()));
    message->parse();

    Quillon::MBox box;
    box.setLockType(Quillon::MBox::NoLocking);
    if (!box.load(QString::fromLocal8Bit(argv[1])) || !box.appendMessage(message).isValid()
        || !box.save()) {
        std::fprintf(stderr, "append-and-purge: cannot append to %s\n", argv[1]);
        return 1;
    }

    // Entries come in file order, so the oldest messages are the first ones.
    const QList<Quillon::MBoxEntry> oldest = box.entries().mid(0, std::atoi(argv[3]));
    QList<QPair<Quillon::MBoxEntry, Quillon::MBoxEntry>> moves;
    if (!box.purge(oldest, &moves)) {
        std::fprintf(stderr, "append-and-purge: cannot purge %s\n", argv[1]);
        return 1;
    }
    std::printf("%lld messages left, %lld moved\n", static_cast<long long>(box.entries().size()),
                static_cast<long long>(moves.size()));
    return 0;
}
