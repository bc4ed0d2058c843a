#pragma once

#include <QObject>

namespace qv {

class TDataSet;

/// @brief Links a dataset to the controls that show it and tells them when the dataset's
/// state or data change.
///
/// The dataset must outlive the link or be unlinked first (SetDataSet(nullptr)). Controls
/// (grids) and forms connect to the signals with themselves as the context, so a receiver
/// that is destroyed hears no more.
class TDataSource final : public QObject {
    Q_OBJECT

  public:
    explicit TDataSource(QObject* parent = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* dataSet);

  signals:
    /// @brief After every change of the dataset's state, and when the link changes.
    void OnStateChange();
    /// @brief After the dataset's records or values change.
    void OnDataChange();

  private:
    void unlink();
    TDataSet* m_dataSet = nullptr;
    int m_stateObserver = 0;
    int m_dataObserver = 0;
};

} // namespace qv
