#include "hostthread.h"

#include "platform/error.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace qv {
namespace {

constexpr int kMinNice = -20;
constexpr int kMaxNice = 19;

// Nice offset of each priority from the process's nice; tpIdle first.
constexpr int kNiceOffset[] = {19, 10, 5, 0, -5, -10, -20};

int niceOffsetOf(TThreadPriority priority) {
    return kNiceOffset[static_cast<int>(priority)];
}

// The calling thread's nice value (0 when it cannot be read).
int currentNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? nice : 0;
}

} // namespace

TThread::TThread(bool CreateSuspended) : m_createSuspended(CreateSuspended) {}

TThread::~TThread() {
    Terminate();
    WaitForExecute();
}

void TThread::Start() {
    if (m_started)
        throw Exception(QStringLiteral("El hilo ya fue iniciado"));
    try {
        m_thread = std::thread(&TThread::Run, this);
    } catch (const std::system_error& e) {
        throw Exception(QStringLiteral("No se pudo crear el hilo: ") + QString::fromUtf8(e.what()));
    }
    m_started = true;
}

void TThread::SetPriority(TThreadPriority priority) {
    m_priority.store(priority, std::memory_order_relaxed);
    ApplyPriority();
}

void TThread::ApplyPriority() noexcept {
    const int tid = m_tid.load(std::memory_order_acquire);
    if (tid == 0)
        return;
    const int nice = std::clamp(m_baseNice + niceOffsetOf(Priority()), kMinNice, kMaxNice);
    // Linux gives every thread its own nice value, addressed by its thread id.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void TThread::WaitFor() {
    if (!m_started)
        throw Exception(QStringLiteral("El hilo no ha sido iniciado"));
    if (m_thread.get_id() == std::this_thread::get_id())
        throw Exception(QStringLiteral("Un hilo no puede esperarse a sí mismo"));
    if (m_thread.joinable())
        m_thread.join();
}

void TThread::WaitForExecute() noexcept {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void TThread::Run() {
    m_baseNice = currentNice();
    m_tid.store(static_cast<int>(gettid()), std::memory_order_release);
    ApplyPriority();
    try {
        Execute();
    } catch (const std::exception& e) {
        m_hasFatal = true;
        m_fatalMessage = MessageWithDetail(e); // for the error report: the detail is kept
    } catch (...) {
        m_hasFatal = true;
        m_fatalMessage = QStringLiteral("Error desconocido en la ejecución del hilo");
    }
    // An ended thread's id may be given to another thread: priorities no longer apply.
    m_tid.store(0, std::memory_order_release);
    m_finished.store(true, std::memory_order_release);
    if (m_onFinished)
        m_onFinished();
}

} // namespace qv
