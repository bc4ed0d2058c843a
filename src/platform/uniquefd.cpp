/*
 * Gives up or closes the held descriptor, leaving -1 either way.
 */
#include "uniquefd.h"

#include <unistd.h>
#include <utility>

namespace qv {

int UniqueFd::release() { return std::exchange(m_fd, -1); }

void UniqueFd::reset() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace qv
