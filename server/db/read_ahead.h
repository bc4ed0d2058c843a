#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace qv::server {

/// @brief Makes the items of a stream one ahead of their reader, on a thread of its own:
/// while the reader takes in one item, the thread makes the next. It starts the next only
/// once the one it made is taken, so that at most two are held at once (the reader's and
/// the one made).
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

    explicit ReadAhead(Maker maker) : m_maker(std::move(maker)), m_thread([this] { loop(); }) {}
    ~ReadAhead() { stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// @brief Waits for the next item and moves it into `item`. @throws what the maker threw
    /// making it.
    Taken take(T& item) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_made || m_error || m_finished; });
        if (m_made) {
            item = std::move(*m_made);
            m_made.reset();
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
    }

  private:
    void loop() {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_made || m_stopping; });
                if (m_stopping)
                    break;
            }
            std::optional<T> made;
            std::exception_ptr error;
            try {
                made = m_maker();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(m_mutex);
            m_made = std::move(made);
            m_error = error;
            m_ended = !m_made && !m_error;
            if (!m_made)
                break;
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

    Maker m_maker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<T> m_made; ///< made and not yet taken
    std::exception_ptr m_error;
    bool m_ended = false;    ///< the maker found the end
    bool m_finished = false; ///< the thread makes nothing more
    bool m_stopping = false;
    std::thread m_thread; ///< last: it starts once the rest is in place
};

} // namespace qv::server
