#ifndef QUILLON_OUTCOME_P_H
#define QUILLON_OUTCOME_P_H

#include <quillon/mbox.h>

#include <QString>

#include <optional>
#include <utility>

namespace Quillon {

// What a step below the public API tells its caller: success, or the error
// it failed with, the errno behind it (0 when there is none) and the reason
// that errorString() shows. Only the public MBox function stores an outcome
// in the mailbox (MBoxPrivate::setError), as QLockFile does: no layer below
// sets the mailbox's error, so the first failure's reason is the one kept.
class [[nodiscard]] Outcome
{
public:
    Outcome() = default;

    static Outcome failure(MBox::Error error, QString reason, int systemError = 0)
    {
        Q_ASSERT(error != MBox::NoError);
        Outcome outcome;
        outcome.code = error;
        outcome.why = std::move(reason);
        outcome.errnoValue = systemError;
        return outcome;
    }

    bool isSuccess() const { return code == MBox::NoError; }
    explicit operator bool() const { return isSuccess(); }

    MBox::Error error() const { return code; }
    const QString &reason() const { return why; }
    int systemError() const { return errnoValue; }

private:
    MBox::Error code = MBox::NoError;
    QString why;
    int errnoValue = 0;
};

// A value, or the outcome of the step that could not make it.
template<typename T> class [[nodiscard]] Result
{
public:
    Result(T value) : held(std::move(value)) { }
    Result(Outcome failed) : outcome(std::move(failed)) { Q_ASSERT(!outcome.isSuccess()); }

    bool isSuccess() const { return held.has_value(); }
    explicit operator bool() const { return isSuccess(); }

    const T &value() const
    {
        Q_ASSERT(held);
        return *held;
    }
    T &value()
    {
        Q_ASSERT(held);
        return *held;
    }
    T takeValue()
    {
        Q_ASSERT(held);
        return std::move(*held);
    }
    // Success, or why there is no value.
    const Outcome &status() const { return outcome; }

private:
    std::optional<T> held;
    Outcome outcome;
};

} // namespace Quillon

#endif
