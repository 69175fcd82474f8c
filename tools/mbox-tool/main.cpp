#include <quillon/mbox.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usage()
{
    err() << "usage: mbox-tool list FILE\n";
    return 2;
}

int listEntries(const QString &fileName)
{
    if (!QFileInfo(fileName).isFile()) {
        err() << "mbox-tool: " << fileName << ": no such file\n";
        return 1;
    }
    Quillon::MBox box;
    box.setReadOnly(true);
    if (!box.load(fileName)) {
        err() << "mbox-tool: " << fileName << ": cannot be loaded as an mbox folder\n";
        return 1;
    }
    const QList<Quillon::MBoxEntry> entries = box.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Quillon::MBoxEntry &entry = entries.at(i);
        out() << i + 1 << ' ' << entry.messageOffset() << ' ' << entry.separatorSize() << ' '
              << entry.messageSize() << '\n';
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.at(0) == QLatin1String("list"))
        return listEntries(args.at(1));
    return usage();
}
