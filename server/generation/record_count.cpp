/*
 * Runs the count as an asynchronous task owning its connection; the future stays valid until get()
 * first collects the outcome.
 */
#include "generation/record_count.h"

#include "generation/sap_records.h"

#include <chrono>

namespace qv::server {

// A deferred launch would never make ready()'s zero-second wait report ready.
RecordCount::RecordCount(std::unique_ptr<Connection> db, std::string clientText, int company,
                         std::string processDate)
    : m_counting(
          std::async(std::launch::async, [db = std::move(db), clientText = std::move(clientText),
                                          company, processDate = std::move(processDate)] {
              return SapRecordCursor(*db, clientText, company, processDate).count();
          })) {}

RecordCount::~RecordCount() {
    if (m_counting.valid())
        m_counting.wait();
}

bool RecordCount::ready() {
    return !m_counting.valid() ||
           m_counting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

int64_t RecordCount::get() {
    if (m_counting.valid()) {
        try {
            // The future yields its outcome once and turns invalid, so the count or the exception
            // is kept for repeated calls.
            m_records = m_counting.get();
        } catch (...) {
            m_error = std::current_exception();
        }
    }
    if (m_error)
        std::rethrow_exception(m_error);
    return *m_records;
}

} // namespace qv::server
