#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace qv {

class TDataSet;

/// @brief Links a dataset to the controls that show it and tells them when the dataset's
/// state or data change.
///
/// The dataset must outlive the link or be unlinked first (SetDataSet(nullptr)).
class TDataSource {
public:
    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* dataSet);

    /// @brief Called after every change of the dataset's state, and when the link changes.
    std::function<void()> OnStateChange;
    /// @brief Called after the dataset's records or values change.
    std::function<void()> OnDataChange;

    /// @brief Controls that show the dataset (grids) register here; called after every
    /// change of state or data and when the link changes.
    int AddLink(std::function<void()> link);
    void RemoveLink(int id);

private:
    void unlink();
    void notifyLinks();
    std::vector<std::pair<int, std::function<void()>>> m_links;
    int m_nextLink = 1;
    TDataSet* m_dataSet = nullptr;
    int m_stateObserver = 0;
    int m_dataObserver = 0;
};

} // namespace qv
