#pragma once

#include <cstdint>

namespace qv {

/// @brief Result code of the COM stand-ins.
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;    ///< first initialisation on this thread
inline constexpr HRESULT S_FALSE = 1; ///< the thread was already initialised

/// @brief Per-thread set-up of the component runtime. Nothing here needs it, so it only
/// counts: each call adds one to the calling thread's count. `reserved` is ignored.
/// @return S_OK when the count was 0, else S_FALSE.
HRESULT CoInitialize(void* reserved = nullptr);

/// @brief Undoes one CoInitialize of the calling thread; does nothing at count 0.
void CoUninitialize();

/// @brief How many CoInitialize calls of the calling thread are not yet undone.
int ComInitCount();

/// @brief Initialises the calling thread for its lifetime and undoes it on destruction.
/// Must be destroyed on the thread that made it.
class TComThreadScope {
  public:
    TComThreadScope() { CoInitialize(); }
    ~TComThreadScope() { CoUninitialize(); }
    TComThreadScope(const TComThreadScope&) = delete;
    TComThreadScope& operator=(const TComThreadScope&) = delete;
};

} // namespace qv
