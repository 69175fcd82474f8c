#ifndef VELLUM_FIELDWRITER_P_H
#define VELLUM_FIELDWRITER_P_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Vellum {

/**
 * Lays out one header field as it is written: "Name: value", folded before a run of blanks
 * wherever a line would pass lineLength columns. A word longer than a line stays whole. Each
 * append starts after one blank; the value, without the folding, reads back as what was given.
 */
class FieldWriter
{
public:
    static constexpr qsizetype lineLength = 78;
    static constexpr qsizetype maxEncodedWordLength = 75;

    explicit FieldWriter(const QByteArray &name);

    /** Appends the words of a raw value as they stand, with the blanks between them. */
    void appendRaw(QByteArrayView value);

    /**
     * Appends unstructured text. Line breaks become blanks, so that none can start a header
     * line; words that would not read back as themselves become encoded-words.
     */
    void appendText(const QString &text);

    /**
     * Appends a display name: as atoms where it can, else quoted, else as encoded-words.
     * Returns false, appending nothing, for a name that is empty once line breaks and the
     * blanks around it are gone.
     */
    bool appendPhrase(const QString &phrase);

    /** "Name: value" with the folding line breaks (LF). */
    const QByteArray &field() const { return m_field; }

    /** The value without the folding line breaks. */
    const QByteArray &value() const { return m_value; }

private:
    void appendWord(QByteArrayView blanks, QByteArrayView word);
    void appendEncoded(QByteArrayView blanks, QByteArrayView text);

    QByteArray m_field;
    QByteArray m_value;
    qsizetype m_column = 0;
};

/** The field @p name with the raw @p value as FieldWriter lays it out. */
QByteArray foldedField(const QByteArray &name, const QByteArray &value);

} // namespace Vellum

#endif
