#ifndef VELLUM_HEADERS_H
#define VELLUM_HEADERS_H

#include <vellum/vellum_export.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace Vellum {

class ContentPrivate;

namespace Headers {

/** Whether a message accessor such as Message::from creates the header when it is missing. */
enum CreatePolicy {
    DontCreate = 0, ///< return null for a missing header
    Create = 1, ///< add an empty header to the message and return it
};

/** One mailbox of an address header. */
struct Mailbox
{
    QByteArray address; ///< "local@domain", or the local part alone when there is no domain
    QString displayName; ///< the decoded display name, empty when there is none
};

class BasePrivate;

/**
 * One header field of a message: its name (the type) and its value.
 *
 * Structured headers interpret the value when it is set; a value they cannot interpret makes the
 * header empty, it never fails otherwise.
 */
class VELLUM_EXPORT Base
{
public:
    virtual ~Base();

    /** The header's name, such as "From"; for a generic header the name as it was given. */
    QByteArray type() const;

    /** True when the header carries nothing usable; for a plain header, when its value is empty. */
    virtual bool isEmpty() const;

    /** The value as bytes, unfolded (line breaks removed) and without surrounding blanks. */
    QByteArray rawValue() const;

    /**
     * The value as text: encoded-words decoded, other bytes read as UTF-8 (as Latin-1 when they
     * are not valid UTF-8). Encoded-words in charsets that are not known are kept as they stand.
     */
    QString text() const;

    /** Replaces the value by @p value (unfolded first) and interprets it again. */
    void setRawValue(const QByteArray &value);

protected:
    explicit Base(const QByteArray &type);
    explicit Base(BasePrivate &dd);

    /** Called with the new raw value whenever it changes; structured headers interpret it here. */
    virtual void parseValue(const QByteArray &rawValue);

    std::unique_ptr<BasePrivate> d_ptr;

private:
    Base(const Base &) = delete;
    Base &operator=(const Base &) = delete;
    Q_DECLARE_PRIVATE(Base)

    friend class Vellum::ContentPrivate;
};

namespace Generics {

/** A header whose value is free text, such as Subject or any header Vellum does not know. */
class VELLUM_EXPORT Unstructured : public Base
{
public:
    explicit Unstructured(const QByteArray &type);
    ~Unstructured() override;
};

class MailboxListPrivate;

/**
 * A header listing mailboxes, such as From, To or Cc. Groups are flattened into their members;
 * parts that cannot be read as mailboxes are left out.
 */
class VELLUM_EXPORT MailboxList : public Base
{
public:
    explicit MailboxList(const QByteArray &type);
    ~MailboxList() override;

    /** True when the value names no mailbox. */
    bool isEmpty() const override;

    /** The addresses "local@domain" in the order of the header, without names or comments. */
    QList<QByteArray> addresses() const;

    /** The mailboxes with their addresses and decoded display names. */
    QList<Mailbox> mailboxes() const;

protected:
    void parseValue(const QByteArray &rawValue) override;

private:
    Q_DECLARE_PRIVATE(MailboxList)
};

} // namespace Generics

/** The From header. */
class VELLUM_EXPORT From : public Generics::MailboxList
{
public:
    From();
    ~From() override;
};

/** The To header. */
class VELLUM_EXPORT To : public Generics::MailboxList
{
public:
    To();
    ~To() override;
};

/** The Cc header. */
class VELLUM_EXPORT Cc : public Generics::MailboxList
{
public:
    Cc();
    ~Cc() override;
};

/** The Subject header. */
class VELLUM_EXPORT Subject : public Generics::Unstructured
{
public:
    Subject();
    ~Subject() override;
};

class MessageIDPrivate;

/** The Message-ID header. */
class VELLUM_EXPORT MessageID : public Base
{
public:
    MessageID();
    ~MessageID() override;

    /** True when the value holds no identifier. */
    bool isEmpty() const override;

    /** The identifier without its angle brackets, such as "1234@example.org"; empty if none. */
    QByteArray identifier() const;

protected:
    void parseValue(const QByteArray &rawValue) override;

private:
    Q_DECLARE_PRIVATE(MessageID)
};

class DatePrivate;

/** The Date header. */
class VELLUM_EXPORT Date : public Base
{
public:
    Date();
    ~Date() override;

    /** True when the value holds no date that can be read. */
    bool isEmpty() const override;

    /** The date-time with the header's offset from UTC; invalid exactly when isEmpty() is true. */
    QDateTime dateTime() const;

    /** Sets the value to @p dateTime in the standard mail form; an invalid one empties it. */
    void setDateTime(const QDateTime &dateTime);

protected:
    void parseValue(const QByteArray &rawValue) override;

private:
    Q_DECLARE_PRIVATE(Date)
};

} // namespace Headers

/** How a body is encoded for transport, from its Content-Transfer-Encoding header. */
enum TransferEncoding {
    Encoding7Bit = 0,
    Encoding8Bit = 1,
    EncodingBinary = 2,
    EncodingQuotedPrintable = 3,
    EncodingBase64 = 4,
    EncodingUnknown = 5, ///< a value Vellum cannot undo: the body is given as it stands
};

namespace Headers {

class ContentTypePrivate;

/**
 * The Content-Type header: "type/subtype" and parameters. Parameter names are compared without
 * regard to case; RFC 2231 continuations and charsets and encoded words in values are decoded.
 */
class VELLUM_EXPORT ContentType : public Base
{
public:
    ContentType();
    ~ContentType() override;

    /** True when the value names no type that can be read. */
    bool isEmpty() const override;

    /** "type/subtype" in lower case; "text/plain" when the value names no readable type. */
    QByteArray mimeType() const;

    /** The parameter @p name (without regard to case) as text; empty when absent. */
    QString parameter(const QByteArray &name) const;

    /** The charset parameter in lower case; empty when absent. */
    QByteArray charset() const;

    /** The boundary parameter's bytes as written (its case matters); empty when absent. */
    QByteArray boundary() const;

    /** The name parameter, decoded but not cleaned (see Content::fileName); empty when absent. */
    QString name() const;

protected:
    void parseValue(const QByteArray &rawValue) override;

private:
    Q_DECLARE_PRIVATE(ContentType)
};

class ContentDispositionPrivate;

/** The Content-Disposition header. */
class VELLUM_EXPORT ContentDisposition : public Base
{
public:
    ContentDisposition();
    ~ContentDisposition() override;

    /** True when the value gives neither a disposition nor a file name. */
    bool isEmpty() const override;

    /**
     * "inline", "attachment", or empty when the value gives none; a disposition Vellum does not
     * know reads as "attachment", which is how a reader must treat it.
     */
    QByteArray disposition() const;

    /** The filename parameter, decoded but not cleaned (see Content::fileName); empty if none. */
    QString filename() const;

protected:
    void parseValue(const QByteArray &rawValue) override;

private:
    Q_DECLARE_PRIVATE(ContentDisposition)
};

class ContentTransferEncodingPrivate;

/** The Content-Transfer-Encoding header. */
class VELLUM_EXPORT ContentTransferEncoding : public Base
{
public:
    ContentTransferEncoding();
    ~ContentTransferEncoding() override;

    /** The encoding named, case ignored; Encoding7Bit for an empty value. */
    TransferEncoding encoding() const;

protected:
    void parseValue(const QByteArray &rawValue) override;

private:
    Q_DECLARE_PRIVATE(ContentTransferEncoding)
};

} // namespace Headers

} // namespace Vellum

#endif
