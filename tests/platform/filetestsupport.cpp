/*
 * Runs a child process that opens a file, takes the requested hold and reports the outcome through
 * one pipe, then blocks on a second pipe until the parent closes its end. The constructor returns
 * only after that report, so callers can test the hold at once.
 */
#include "filetestsupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

HoldingProcess::HoldingProcess(const QString& path, Hold hold) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0)
        return;
    const QByteArray native = QFile::encodeName(path);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(native.constData(), O_RDWR);
        const bool held = fd >= 0 && HoldIt(fd, hold);
        const char answer = held ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        char ignored;
        (void)!::read(release[0], &ignored, 1); // returns when the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char answer = 'n';
    // If the child dies without answering, the read meets the end of the pipe and the hold counts
    // as failed.
    m_held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
}

HoldingProcess::~HoldingProcess() {
    // The pipe must be closed before waiting, since the child exits only when its read returns.
    if (m_release >= 0)
        ::close(m_release);
    if (m_pid > 0)
        ::waitpid(m_pid, nullptr, 0);
}

bool HoldingProcess::HoldIt(int fd, Hold hold) {
    if (hold == Hold::Flock)
        return ::flock(fd, LOCK_EX) == 0;
    if (hold == Hold::FcntlLock) {
        struct flock lock {};
        // The zeroed start and length make the lock cover the whole file.
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        return ::fcntl(fd, F_SETLK, &lock) == 0;
    }
    return true;
}

} // namespace qv::test
