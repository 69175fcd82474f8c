/*
 * Checks how MBoxEntry behaves as a plain value: what an entry built from nothing or from a bare
 * offset reports, what equality looks at, and what survives copying, moving and assignment. The
 * table-driven tests take ready-made entries from their rows, the others build their own. No
 * mailbox is loaded, so sizes stay 0 and entries stay invalid.
 */
#include <quillon/mboxentry.h>

#include <QTest>

using Quillon::MBoxEntry;

class tst_MBoxEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultAndOffsetEntriesAreInvalid_data();
    void defaultAndOffsetEntriesAreInvalid();
    void equalityComparesOffsetsOnly_data();
    void equalityComparesOffsetsOnly();
    void copiesShareOnePointer();
    void assignmentKeepsValues();
};

void tst_MBoxEntry::defaultAndOffsetEntriesAreInvalid_data()
{
    QTest::addColumn<MBoxEntry>("entry");
    QTest::addColumn<quint64>("offset");

    // A default entry reports offset 0 just as MBoxEntry(0) does, so the offset alone cannot tell
    // whether an entry is valid.
    QTest::newRow("default") << MBoxEntry() << quint64(0);
    QTest::newRow("offset 100") << MBoxEntry(100) << quint64(100);
    QTest::newRow("offset past 4 GiB")
        << MBoxEntry(Q_UINT64_C(0x100000005)) << Q_UINT64_C(0x100000005);
}

void tst_MBoxEntry::defaultAndOffsetEntriesAreInvalid()
{
    QFETCH(MBoxEntry, entry);
    QFETCH(quint64, offset);

    QCOMPARE(entry.messageOffset(), offset);
    QCOMPARE(entry.messageSize(), quint64(0));
    QCOMPARE(entry.separatorSize(), quint64(0));
    QVERIFY(!entry.isValid());
}

void tst_MBoxEntry::equalityComparesOffsetsOnly_data()
{
    QTest::addColumn<MBoxEntry>("left");
    QTest::addColumn<MBoxEntry>("right");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same offset") << MBoxEntry(42) << MBoxEntry(42) << true;
    QTest::newRow("default equals offset 0") << MBoxEntry() << MBoxEntry(0) << true;
    QTest::newRow("different offsets") << MBoxEntry(42) << MBoxEntry(43) << false;
    // Offsets are 64-bit: a truncation to 32 bits would make these equal.
    QTest::newRow("offsets 4 GiB apart")
        << MBoxEntry(7) << MBoxEntry(Q_UINT64_C(0x100000007)) << false;
}

void tst_MBoxEntry::equalityComparesOffsetsOnly()
{
    QFETCH(MBoxEntry, left);
    QFETCH(MBoxEntry, right);
    QFETCH(bool, equal);

    // Both directions are compared so that the result cannot depend on which side holds the
    // default entry.
    QCOMPARE(left == right, equal);
    QCOMPARE(right == left, equal);
    QCOMPARE(left != right, !equal);
}

void tst_MBoxEntry::copiesShareOnePointer()
{
    QCOMPARE(sizeof(MBoxEntry), sizeof(void *));
    // A relocatable type lets QList shift its elements as raw bytes, without a copy and a
    // destruction for each.
    QVERIFY(QTypeInfo<MBoxEntry>::isRelocatable);

    QList<MBoxEntry> list;
    for (quint64 offset = 0; offset < 100; ++offset)
        list.prepend(MBoxEntry(offset)); // moves the elements every time
    // Offset 0 went in first and was pushed to the back: index 0 holds 99 and index 99 holds 0.
    for (qsizetype i = 0; i < list.size(); ++i)
        QCOMPARE(list.at(i).messageOffset(), quint64(99 - i));
}

void tst_MBoxEntry::assignmentKeepsValues()
{
    MBoxEntry entry(10);
    MBoxEntry copy(entry);

    const MBoxEntry &sameEntry = entry;
    // A self-assignment through a second name, which must leave the value at 10.
    entry = sameEntry;
    QCOMPARE(entry.messageOffset(), quint64(10));
    entry = copy;
    QCOMPARE(entry.messageOffset(), quint64(10));

    // Releasing the last holder of the old payload must not disturb the copy
    // (ASan reports a use after free or a leak here if counting goes wrong).
    entry = MBoxEntry(20);
    QCOMPARE(entry.messageOffset(), quint64(20));
    QCOMPARE(copy.messageOffset(), quint64(10));
}

QTEST_APPLESS_MAIN(tst_MBoxEntry)

#include "tst_mboxentry.moc"
