/*
 * Keeps a per-thread count, so initialisations nest and an unmatched undo leaves it at 0.
 */
#include "comthread.h"

namespace qv {
namespace {

thread_local int tInitCount = 0;

} // namespace

HRESULT CoInitialize(void*) {
    return tInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (tInitCount > 0)
        --tInitCount;
}

int ComInitCount() {
    return tInitCount;
}

} // namespace qv
