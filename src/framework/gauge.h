#pragma once

#include <QColor>
#include <QWidget>

namespace qv {

/// @brief A horizontal progress gauge: a bar of `ForeColor` filling `Progress` of
/// `MaxValue`, with the percentage written in its middle (bold when asked).
class TGauge final : public QWidget {
    Q_OBJECT

  public:
    explicit TGauge(QWidget* parent = nullptr);

    int MaxValue() const { return m_maxValue; }
    void SetMaxValue(int value);
    int Progress() const { return m_progress; }
    void SetProgress(int value);
    /// @brief The bar colour as a Windows colour value: red + green * 256 + blue * 65536.
    uint32_t ForeColor() const { return m_foreColor; }
    void SetForeColor(uint32_t color);
    QColor ForeQColor() const;
    /// @brief Percent done, 0 when the maximum is not positive.
    int PercentDone() const;

    QSize sizeHint() const override { return {200, 22}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_maxValue = 100;
    int m_progress = 0;
    uint32_t m_foreColor = 0x000000;
};

} // namespace qv
