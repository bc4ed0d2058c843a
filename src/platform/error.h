#pragma once

#include <QString>
#include <exception>
#include <string>

namespace qv {

/// @brief What went wrong, for callers that must tell one platform failure from another
/// (a failed variant conversion is "not a number" to `EsNumero`; anything else propagates).
enum class ErrorKind {
    General,           ///< an error of the system itself, carrying its Spanish message
    Conversion,        ///< text that is no valid number, date or time; an impossible date or time
    VariantConversion, ///< a variant whose value cannot be turned into the kind asked for
    VariantOverflow,   ///< a variant whose value does not fit the kind asked for
    InvalidCast,       ///< an object that is not of the type it is used as
    DivideByZero,      ///< floating-point division by zero
    InOut,             ///< a file or stream that cannot be read or written
    DataPacket,        ///< an XML data packet that is not valid
    ListIndex,         ///< an index outside a list (parameters, fields, columns, array elements)
    DataSet,           ///< a dataset used in a state that does not allow the operation
    Database,          ///< an error reported by a database driver
    Transport,         ///< the application server cannot be reached or refused the call
};

/// @brief The one exception type of the system: a Spanish message and its kind.
///
/// Every layer raises this type. `what()` returns the message as UTF-8.
class Exception : public std::exception {
  public:
    explicit Exception(QString message, ErrorKind kind = ErrorKind::General);
    /// @brief With `detail`: a technical text (a transport's own words) for logs and error
    /// reports, never part of what the user is shown.
    Exception(QString message, ErrorKind kind, QString detail);

    const QString& message() const noexcept { return m_message; }
    const QString& detail() const noexcept { return m_detail; }
    ErrorKind kind() const noexcept { return m_kind; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

    /// @brief A new error whose message is `prefix` followed by the message of `cause`.
    /// The kind and detail of `cause` are kept when it is one of ours, else the kind is
    /// General.
    static Exception withPrefix(const QString& prefix, const std::exception& cause);

  private:
    QString m_message;
    ErrorKind m_kind;
    std::string m_utf8;
    QString m_detail;
};

/// @brief The message of any exception as text: ours as is, others decoded from UTF-8.
QString MessageOf(const std::exception& e);

/// @brief The technical detail of one of ours (empty for others and when there is none).
QString DetailOf(const std::exception& e);

/// @brief The message followed by " (" detail ")" when there is a detail: for logs and error
/// reports.
QString MessageWithDetail(const std::exception& e);

} // namespace qv
