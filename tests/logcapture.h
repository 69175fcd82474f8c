#ifndef QUILLON_TESTS_LOGCAPTURE_H
#define QUILLON_TESTS_LOGCAPTURE_H

#include <QLoggingCategory>
#include <QStringList>

// Switches the library's debug messages on and collects them while it lives;
// messages of other categories go on to the previous handler.
class LogCapture
{
public:
    LogCapture()
    {
        active = this;
        QLoggingCategory::setFilterRules(QStringLiteral("org.quillon.mbox.debug=true"));
        previous = qInstallMessageHandler(&handle);
    }

    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        active = nullptr;
    }

    Q_DISABLE_COPY_MOVE(LogCapture)

    QStringList messages;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg && qstrcmp(context.category, "org.quillon.mbox") == 0)
            active->messages.append(message);
        else
            active->previous(type, context, message);
    }

    static inline LogCapture *active = nullptr;
    QtMessageHandler previous = nullptr;
};

#endif
