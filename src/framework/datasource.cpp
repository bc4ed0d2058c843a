/*
 * Relays a dataset's state and data notifications as Qt signals. Both observers capture `this`, so
 * they are removed before the link changes or this object goes; the stored observer numbers belong
 * to the current dataset.
 */
#include "datasource.h"

#include "platform/dataset.h"

namespace qv {

TDataSource::TDataSource(QObject* parent) : QObject(parent) {}

TDataSource::~TDataSource() {
    unlink();
}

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
        m_stateObserver = m_dataSet->AddStateObserver([this](TDataSet&) { emit OnStateChange(); });
        m_dataObserver = m_dataSet->AddDataObserver([this](TDataSet&) { emit OnDataChange(); });
    }
    // Also sent when the link is cleared.
    emit OnStateChange();
}

} // namespace qv
