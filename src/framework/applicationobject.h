#pragma once

#include <QObject>
#include <cstdint>

namespace qv {

/// @brief The host application object: owns the plug-in's modules (as Qt children, found
/// by object name) and holds the current company code in its tag.
class TApplicationObject final : public QObject {
    Q_OBJECT

  public:
    static TApplicationObject& Instance();

    int32_t Tag() const { return m_tag; }
    void SetTag(int32_t tag) { m_tag = tag; }

    /// @brief The current company code: the tag read as a 16-bit code.
    int16_t CodigoEmpresa() const { return static_cast<int16_t>(m_tag); }

  private:
    TApplicationObject();
    int32_t m_tag = 0;
};

/// @brief Shorthand for TApplicationObject::Instance().
inline TApplicationObject& Application() {
    return TApplicationObject::Instance();
}

} // namespace qv
