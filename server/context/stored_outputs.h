#pragma once

#include "context/file_serving.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv::server {

class Connection;
class ConnectionPool;
class Statement;

/// @brief The bytes of one piece of a generated file as the database keeps it.
inline constexpr size_t kStoredChunkBytes = size_t{1} << 20;

/// @brief Where a generated file's bytes are in the database (table NM_SAPTR): the id its
/// chunks are stored under and their size in all.
struct StoredContent {
    std::string id;
    uint64_t size = 0;
};

/// @brief Stores chunks into NM_SAPTR on a thread and a connection of its own, so that the
/// database writes one chunk while the run makes the next. At most two chunks wait; a
/// caller with more waits for room. Each chunk commits on its own. Thread-safe.
class ChunkUploader {
  public:
    explicit ChunkUploader(std::unique_ptr<Connection> db);
    /// @brief Stops after the chunk being written; the waiting ones are not stored.
    ~ChunkUploader();
    ChunkUploader(const ChunkUploader&) = delete;
    ChunkUploader& operator=(const ChunkUploader&) = delete;

    /// @brief Queues chunk `number` of output `id`. @throws ServerError, the failure of an
    /// earlier chunk.
    void put(const std::string& id, int64_t number, std::string bytes);
    /// @brief Waits until every queued chunk is stored. @throws ServerError as put does.
    void drain();

  private:
    struct Chunk;
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

/// @brief Writes a generated file into the database while it is written, one chunk at a
/// time under an id of its own, so that what it holds stays within a few chunks whatever
/// the file's size. The file counts only once its output is recorded with the id
/// (RecordOutput); chunks no output names are swept later (RemoveUnclaimedChunks). Not
/// thread-safe.
class StoredOutputWriter {
  public:
    /// @brief Stores through `uploader`, which must outlive it.
    explicit StoredOutputWriter(ChunkUploader& uploader);

    /// @brief Adds bytes; a full chunk goes to the uploader. @throws ServerError.
    void append(std::string_view bytes);
    /// @brief Stores the last chunk and waits for all; what was stored, from then on.
    /// @throws ServerError.
    StoredContent finish();

  private:
    void flush();

    ChunkUploader& m_uploader;
    std::string m_id;
    std::string m_buffer;
    int64_t m_chunks = 0;
    uint64_t m_size = 0;
};

/// @brief A stored output read back a chunk at a time, each through a pooled connection held
/// only while that chunk is read: a slow client holds no connection.
class StoredOutputSource final : public BlobSource {
  public:
    StoredOutputSource(ConnectionPool& pool, StoredContent content);

    uint64_t size() const override { return m_content.size; }
    /// @throws ServerError (DataLoss) when the output was removed while it was read.
    size_t read(char* buffer, size_t capacity) override;

  private:
    ConnectionPool& m_pool;
    StoredContent m_content;
    int64_t m_next = 0; ///< the chunk to read next
    std::string m_chunk;
    size_t m_offset = 0; ///< of m_chunk, read already
    uint64_t m_done = 0;
};

/// @brief Removes the chunks of the stored output `id`. @throws ServerError.
void RemoveStoredContent(Connection& db, const std::string& id);

/// @brief Removes the chunks that no recorded output names and that were written before
/// `cutoff` ("YYYY-MM-DD HH:MM:SS"): those of runs that died before they ended. Returns how
/// many outputs they were. @throws ServerError.
int64_t RemoveUnclaimedChunks(Connection& db, const std::string& cutoff);

} // namespace qv::server
