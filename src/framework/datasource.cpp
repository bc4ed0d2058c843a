#include "datasource.h"

#include "platform/dataset.h"

namespace qv {

TDataSource::~TDataSource() { unlink(); }

void TDataSource::unlink() {
    if (!m_dataSet)
        return;
    m_dataSet->RemoveObserver(m_stateObserver);
    m_dataSet->RemoveObserver(m_dataObserver);
    m_dataSet = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == m_dataSet)
        return;
    unlink();
    m_dataSet = dataSet;
    if (m_dataSet) {
        m_stateObserver = m_dataSet->AddStateObserver([this](TDataSet&) {
            if (OnStateChange)
                OnStateChange();
            notifyLinks();
        });
        m_dataObserver = m_dataSet->AddDataObserver([this](TDataSet&) {
            if (OnDataChange)
                OnDataChange();
            notifyLinks();
        });
    }
    if (OnStateChange)
        OnStateChange();
    notifyLinks();
}

int TDataSource::AddLink(std::function<void()> link) {
    const int id = m_nextLink++;
    m_links.emplace_back(id, std::move(link));
    return id;
}

void TDataSource::RemoveLink(int id) {
    std::erase_if(m_links, [id](const auto& entry) { return entry.first == id; });
}

void TDataSource::notifyLinks() {
    const auto links = m_links; // a link may remove itself
    for (const auto& entry : links)
        entry.second();
}

} // namespace qv
