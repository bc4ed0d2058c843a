#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace qv::server {

/// @brief Makes the items of a stream ahead of their reader, on a thread of its own: while
/// the reader takes in one item, the thread makes the next ones. It starts one only while
/// fewer than `depth` made wait to be taken, so that at most depth + 1 are held at once (the
/// reader's and those made); with `depth` waiting the thread ends, and take() starts another
/// once there is room again, so that a reader that stops taking (a client that does not read
/// its listing) holds no thread.
///
/// An error of the maker reaches the reader in place of the item it was making, after the
/// items made before it, as the same exception. After an error, the end or stop() the
/// thread makes nothing more. take() is for one reader; stop() and the destructor are for
/// the same thread as take().
template <class T> class ReadAhead {
  public:
    /// @brief What makes the next item, on the thread; nullopt at the end of the stream.
    using Maker = std::function<std::optional<T>()>;

    /// @brief What take() found.
    enum class Taken {
        Item,    ///< the next item
        End,     ///< the maker said the stream ended
        Stopped, ///< stop() came first: the stream is where the last item left it
    };

    /// @param depth how many items it makes before one is taken (at least 1).
    explicit ReadAhead(Maker maker, size_t depth = 1)
        : m_maker(std::move(maker)), m_depth(depth < 1 ? 1 : depth), m_running(true),
          m_thread([this] { loop(); }) {}
    ~ReadAhead() { stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// @brief Waits for the next item and moves it into `item`. @throws what the maker threw
    /// making it.
    Taken take(T& item) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_made.empty() || m_error || m_finished; });
        if (!m_made.empty()) {
            item = std::move(m_made.front());
            m_made.pop_front();
            if (!m_running && !m_finished && !m_stopping) {
                // The thread ended with the items waiting: another makes the next.
                lock.unlock();
                if (m_thread.joinable())
                    m_thread.join();
                lock.lock();
                m_running = true;
                m_thread = std::thread([this] { loop(); });
            }
            m_changed.notify_all();
            return Taken::Item;
        }
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
        return m_ended ? Taken::End : Taken::Stopped;
    }

    /// @brief Lets the maker start nothing more and waits for the one it runs to end; what it
    /// makes then is still taken by take() before Stopped.
    void stop() noexcept {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        const std::lock_guard lock(m_mutex);
        m_finished = true; // also when the thread had ended with items waiting
    }

  private:
    void loop() {
        bool ended = false;
        std::exception_ptr error;
        for (;;) {
            {
                const std::lock_guard lock(m_mutex);
                if (m_stopping)
                    break;
                if (m_made.size() >= m_depth) {
                    m_running = false; // none is made while these wait: take() starts another
                    return;
                }
            }
            try {
                std::optional<T> next = m_maker();
                if (!next) {
                    ended = true;
                    break;
                }
                std::lock_guard lock(m_mutex);
                m_made.push_back(std::move(*next));
                m_changed.notify_all();
            } catch (...) {
                error = std::current_exception();
                break;
            }
        }
        std::lock_guard lock(m_mutex);
        m_ended = ended;
        m_error = error;
        m_finished = true;
        m_running = false;
        m_changed.notify_all();
    }

    Maker m_maker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_depth;
    std::deque<T> m_made; ///< made and not yet taken, in order
    std::exception_ptr m_error;
    bool m_ended = false;    ///< the maker found the end
    bool m_finished = false; ///< the thread makes nothing more
    bool m_stopping = false;
    bool m_running;       ///< a thread makes items, or is about to
    std::thread m_thread; ///< last: it starts once the rest is in place
};

} // namespace qv::server
