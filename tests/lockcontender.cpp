// One of the processes of tst_lockcontention: appends numbered messages to a
// folder in a few rounds of load, append and save, under the given lock type.
// Usage: lockcontender FILE LOCKTYPE NAME ROUNDS MESSAGES_PER_ROUND
#include <quillon/mbox.h>

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    const QString fileName = args.at(1);
    const auto lockType = Quillon::MBox::LockType(args.at(2).toInt());
    const QString name = args.at(3);
    const int rounds = args.at(4).toInt();
    const int perRound = args.at(5).toInt();

    for (int round = 0; round < rounds; ++round) {
        Quillon::MBox box;
        if (!box.setLockType(lockType) || !box.load(fileName))
            return 1;
        for (int i = 0; i < perRound; ++i) {
            auto message = std::make_shared<Vellum::Message>();
            const QByteArray number = QByteArray::number(round * perRound + i);
            message->setContent("From: " + name.toUtf8() + "@example.org\nSubject: " + number
                                + "\n\n" + name.toUtf8() + " message " + number + "\n");
            message->parse();
            if (!box.appendMessage(message).isValid())
                return 1;
        }
        if (!box.save())
            return 1;
    }
    return 0;
}
