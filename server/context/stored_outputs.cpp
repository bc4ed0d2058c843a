/*
 * Moves generated files into NM_SAPTR and back out in chunks of at most kStoredChunkBytes, so that
 * a whole file need not sit in memory. A writer cuts the appended bytes into numbered chunks and
 * hands them to the uploader, whose worker thread inserts them; finish() comes last, as it sends
 * the rest and waits for the inserts. Reading follows the same numbers from 0 upward until the
 * recorded size is reached. One mutex guards the queue, flags and failure that the callers and the
 * worker thread share.
 */
#include "context/stored_outputs.h"

#include "base/random_text.h"
#include "base/server_error.h"
#include "core/timestamptext.h"
#include "db/connection_pool.h"
#include "db/dialect.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace qv::server {

struct ChunkUploader::Chunk {
    std::string id;
    int64_t number = 0;
    std::string bytes;
};

class ChunkUploader::Worker {
  public:
    // The timestamp is taken once, so all chunks of this worker carry the same FEC_CREA however
    // long it runs.
    explicit Worker(std::unique_ptr<Connection> db)
        : m_db(std::move(db)), m_created(FormatTimestamp(LocalNow())),
          m_insert(m_db->prepare("INSERT INTO NM_SAPTR (ID_ARCH, NRO_TROZ, DAT_TROZ, FEC_CREA) "
                                 "VALUES (?1, ?2, ?3, ?4)")),
          m_thread([this] { run(); }) {}

    ~Worker() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void put(Chunk chunk) {
        std::unique_lock lock(m_mutex);
        // The chunk being written has left the queue and does not count: with one in store() and
        // two waiting, the next put blocks.
        m_changed.wait(lock, [this] { return m_failure || m_queue.size() < kWaiting; });
        rethrow();
        m_queue.push_back(std::move(chunk));
        m_changed.notify_all();
    }

    void drain() {
        std::unique_lock lock(m_mutex);
        // An empty queue is not enough: the last chunk leaves it before its insert ends, and
        // m_busy covers that gap.
        m_changed.wait(lock, [this] { return m_failure || (m_queue.empty() && !m_busy); });
        rethrow();
    }

  private:
    static constexpr size_t kWaiting = 2;

    void rethrow() {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            Chunk chunk = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            m_changed.notify_all();
            // Unlocked during the insert, so that callers can queue the next chunk meanwhile.
            lock.unlock();
            std::exception_ptr failure;
            // An exception leaving the thread's function would terminate the process, so it is
            // kept for a later put or drain to throw.
            try {
                store(chunk);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            m_busy = false;
            // The first failure stays, and each later put or drain throws it again.
            if (failure && !m_failure)
                m_failure = failure;
            m_changed.notify_all();
        }
    }

    void store(Chunk& chunk) {
        m_insert->reset();
        m_insert->bind(1, chunk.id);
        m_insert->bind(2, chunk.number);
        m_insert->bind(3, SqlValue(Blob{std::move(chunk.bytes)}));
        m_insert->bind(4, m_created);
        m_insert->step();
    }

    std::unique_ptr<Connection> m_db;
    std::string m_created;
    std::unique_ptr<Statement> m_insert;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::thread m_thread; ///< last: it starts once the rest is there
};

ChunkUploader::ChunkUploader(std::unique_ptr<Connection> db)
    : m_worker(std::make_unique<Worker>(std::move(db))) {}

ChunkUploader::~ChunkUploader() = default;

void ChunkUploader::put(const std::string& id, int64_t number, std::string bytes) {
    m_worker->put({id, number, std::move(bytes)});
}

void ChunkUploader::drain() {
    m_worker->drain();
}

StoredOutputWriter::StoredOutputWriter(ChunkUploader& uploader)
    : m_uploader(uploader), m_id(RandomHex(12)) {
    m_buffer.reserve(kStoredChunkBytes);
}

void StoredOutputWriter::append(std::string_view bytes) {
    // Appending 2.5 MiB to an empty buffer flushes chunks 0 and 1 and leaves 0.5 MiB, which
    // finish() stores as chunk 2.
    while (!bytes.empty()) {
        const size_t room = kStoredChunkBytes - m_buffer.size();
        const size_t taken = std::min(room, bytes.size());
        m_buffer.append(bytes.data(), taken);
        bytes.remove_prefix(taken);
        if (m_buffer.size() == kStoredChunkBytes)
            flush();
    }
}

StoredContent StoredOutputWriter::finish() {
    // An output without bytes still gets one empty chunk 0; one that ends exactly on a chunk
    // boundary gets no extra chunk.
    if (!m_buffer.empty() || m_chunks == 0)
        flush();
    m_uploader.drain();
    return {m_id, m_size};
}

void StoredOutputWriter::flush() {
    m_size += m_buffer.size();
    m_uploader.put(m_id, m_chunks, std::move(m_buffer));
    ++m_chunks;
    // A moved-from string has no specified content, so a fresh one guarantees that the next chunk
    // starts empty.
    m_buffer = std::string();
    m_buffer.reserve(kStoredChunkBytes);
}

StoredOutputSource::StoredOutputSource(ConnectionPool& pool, StoredContent content)
    : m_pool(pool), m_content(std::move(content)) {}

size_t StoredOutputSource::read(char* buffer, size_t capacity) {
    if (m_done >= m_content.size)
        return 0;
    // Both are 0 at first, so the first read loads chunk 0; later this holds once a chunk is used
    // up.
    if (m_offset == m_chunk.size()) {
        {
            auto db = m_pool.acquire();
            const auto row =
                QueryRow(*db, "SELECT DAT_TROZ FROM NM_SAPTR WHERE ID_ARCH = ?1 AND NRO_TROZ = ?2",
                         {m_content.id, m_next});
            const auto* bytes = row.empty() ? nullptr : std::get_if<Blob>(&row[0]);
            if (!bytes || bytes->bytes.empty())
                throw ServerError(ErrorCode::DataLoss, "El archivo cambió mientras se leía");
            m_chunk = bytes->bytes;
        }
        ++m_next;
        m_offset = 0;
    }
    // A read never crosses a chunk: with 100 bytes left and a capacity of 4096 it returns 100, and
    // the next call loads the following chunk.
    const size_t count = std::min(capacity, m_chunk.size() - m_offset);
    std::memcpy(buffer, m_chunk.data() + m_offset, count);
    m_offset += count;
    m_done += count;
    return count;
}

void RemoveStoredContent(Connection& db, const std::string& id) {
    Execute(db, "DELETE FROM NM_SAPTR WHERE ID_ARCH = ?1", {id});
}

int64_t RemoveUnclaimedChunks(Connection& db, const std::string& cutoff) {
    // Counted before the delete, because afterwards the ids are gone; DISTINCT makes an output of
    // five chunks count once.
    const auto row =
        QueryRow(db,
                 "SELECT COUNT(DISTINCT ID_ARCH) FROM NM_SAPTR t WHERE FEC_CREA < ?1 "
                 "AND NOT EXISTS (SELECT 1 FROM NM_SAPSA s WHERE s.ID_ARCH = t.ID_ARCH)",
                 {cutoff});
    const int64_t unclaimed = row.empty() ? 0 : IntegerOf(row[0]);
    if (unclaimed > 0)
        Execute(db,
                "DELETE FROM NM_SAPTR WHERE FEC_CREA < ?1 AND NOT EXISTS (SELECT 1 FROM NM_SAPSA "
                "s WHERE s.ID_ARCH = NM_SAPTR.ID_ARCH)",
                {cutoff});
    return unclaimed;
}

} // namespace qv::server
