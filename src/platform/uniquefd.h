#pragma once

namespace qv {

/// @brief Owns a file descriptor; closes it on destruction unless released. Close errors
/// are ignored: code that must see them releases the descriptor and closes it itself.
class UniqueFd {
public:
    /// @brief Takes `fd`; a negative one means none.
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    /// @brief Gives the descriptor up without closing it; none is owned afterwards.
    int release();
    /// @brief Closes the descriptor, when there is one.
    void reset();

private:
    int m_fd;
};

} // namespace qv
