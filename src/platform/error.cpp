/*
 * Builds the system's exception and reads message, kind and detail back from a std::exception,
 * using dynamic_cast to tell its own type from foreign ones, which yield UTF-8 text and no detail.
 */
#include "error.h"

#include <utility>

namespace qv {

// The UTF-8 copy is made from m_message, not from the moved-from parameter, so m_message must stay
// declared before m_utf8. Holding it keeps the what() pointer valid for the object's lifetime.
Exception::Exception(QString message, ErrorKind kind)
    : m_message(std::move(message)), m_kind(kind), m_utf8(m_message.toStdString()) {}

Exception::Exception(QString message, ErrorKind kind, QString detail)
    : Exception(std::move(message), kind) {
    m_detail = std::move(detail);
}

Exception Exception::withPrefix(const QString& prefix, const std::exception& cause) {
    const auto* ours = dynamic_cast<const Exception*>(&cause);
    return Exception(prefix + MessageOf(cause), ours ? ours->kind() : ErrorKind::General,
                     DetailOf(cause));
}

QString MessageOf(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->message();
    return QString::fromUtf8(e.what());
}

QString DetailOf(const std::exception& e) {
    const auto* ours = dynamic_cast<const Exception*>(&e);
    return ours ? ours->detail() : QString();
}

QString MessageWithDetail(const std::exception& e) {
    const QString detail = DetailOf(e);
    return detail.isEmpty() ? MessageOf(e)
                            : MessageOf(e) + QStringLiteral(" (") + detail + QLatin1Char(')');
}

} // namespace qv
