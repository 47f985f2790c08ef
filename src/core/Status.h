#pragma once
// The outcome of an operation that can fail with a message: TStatus (success,
// or the message) and TExpected<T> (a value, or the message). The message is
// the program's own text for the memo, the log or a box, never empty on a
// failure; the caller that decides what happens next shows or logs it once.
// No exceptions; a caller that ignores an outcome is warned ([[nodiscard]]).
//
//     TStatus Start() { if (...) return Failure(QStringLiteral(u"...")); return {}; }
//     if (const TStatus started = Start(); !started.Ok()) Log(started.Message());
#include <QString>

#include <optional>
#include <utility>

namespace dk {

// A failure's message; becomes a TStatus or any TExpected.
struct TFailure {
    QString Message;
};

inline TFailure Failure(QString message)
{
    return TFailure{std::move(message)};
}

class [[nodiscard]] TStatus {
public:
    // Success.
    TStatus() = default;
    TStatus(TFailure failure) // NOLINT(google-explicit-constructor): `return Failure(...)`
        : m_failed(true)
        , m_message(std::move(failure.Message))
    {
    }

    bool Ok() const { return !m_failed; }
    // The failure's message; empty on success.
    const QString& Message() const { return m_message; }

private:
    bool m_failed = false;
    QString m_message;
};

template <class T>
class [[nodiscard]] TExpected {
public:
    TExpected(T value) // NOLINT(google-explicit-constructor): `return value;`
        : m_value(std::move(value))
    {
    }
    TExpected(TFailure failure) // NOLINT(google-explicit-constructor): `return Failure(...)`
        : m_message(std::move(failure.Message))
    {
    }

    bool Ok() const { return m_value.has_value(); }
    // The value; only when Ok().
    const T& Value() const { return *m_value; }
    // The failure's message; empty on success.
    const QString& Message() const { return m_message; }
    // Success, or the same failure.
    TStatus Status() const { return Ok() ? TStatus() : TStatus(TFailure{m_message}); }

private:
    std::optional<T> m_value;
    QString m_message;
};

} // namespace dk
