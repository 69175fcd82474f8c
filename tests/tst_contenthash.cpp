// The unit hash of the purge's journal must tell apart the bytes a unit held
// before a move from those it holds after: a unit with one bit changed, the
// same unit shifted by a few bytes, and the same bytes under another seed.

#include "contenthash_p.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using namespace Quillon;

class tst_ContentHash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyChangeShows_data();
    void everyChangeShows();
    void streamHashIsPieceByPiece();
};

void tst_ContentHash::everyChangeShows_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("a short tail") << 7;
    QTest::newRow("one stripe and a bit") << 70;
    QTest::newRow("a page") << 4096;
    QTest::newRow("an odd unit") << 2649;
}

void tst_ContentHash::everyChangeShows()
{
    QFETCH(int, size);
    QRandomGenerator random(size);
    QByteArray text(size + 16, Qt::Uninitialized);
    for (char &byte : text)
        byte = char(random.bounded(256));
    const QByteArrayView unit = QByteArrayView(text).first(size);
    const quint64 seed = 0x1234;
    const quint64 hash = contentHash(unit.data(), quint64(size), seed);

    QSet<quint64> seen {hash};
    for (int bit = 0; bit < size * 8; ++bit) {
        QByteArray changed = unit.toByteArray();
        changed[bit / 8] = char(changed.at(bit / 8) ^ (1 << (bit % 8)));
        seen.insert(contentHash(changed.constData(), quint64(size), seed));
    }
    QCOMPARE(seen.size(), size * 8 + 1);
    for (int shift = 1; shift <= 16; ++shift)
        QVERIFY(contentHash(text.constData() + shift, quint64(size), seed) != hash);
    QVERIFY(contentHash(unit.data(), quint64(size), seed + 1) != hash);
    QVERIFY(contentHash(unit.data(), quint64(size) - 1, seed) != hash);
}

// The stream hash of a range longer than a piece chains the pieces' hashes,
// so that recovery can hash the file piece by piece as it reads.
void tst_ContentHash::streamHashIsPieceByPiece()
{
    QByteArray text(int(streamHashPieceSize) + 1000, 'x');
    text[10] = 'y';
    const quint64 first = contentHash(text.constData(), streamHashPieceSize, 5);
    QCOMPARE(streamHash(text.constData(), quint64(text.size()), 5),
             contentHash(text.constData() + streamHashPieceSize, 1000, first));
}

QTEST_GUILESS_MAIN(tst_ContentHash)
#include "tst_contenthash.moc"
