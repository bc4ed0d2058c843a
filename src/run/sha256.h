#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qv::run {

/// @brief The SHA-256 of bytes fed in pieces, as 64 lower-case hexadecimal digits. OpenSSL's
/// uses the processor's SHA instructions where there are some. Not thread-safe.
class Sha256 {
  public:
    /// @throws std::runtime_error when the digest cannot be started.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    /// @throws std::runtime_error when the digest cannot take the bytes.
    void update(const void* data, size_t size);
    /// @brief The digest of everything fed; feed nothing after it.
    /// @throws std::runtime_error when the digest cannot be finished.
    std::string hex();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace qv::run
