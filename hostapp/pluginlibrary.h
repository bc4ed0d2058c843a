#pragma once

#include <QString>
#include <cstdint>

/// The entry points of a loaded process plug-in, resolved with dlopen/dlsym.
class PluginLibrary {
  public:
    using LoadW = uintptr_t (*)(int32_t, const char16_t*, const char16_t*, const char16_t*,
                                const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                const char16_t*);
    using Unload = void (*)();
    using Resize = void (*)(int32_t, int32_t);

    /// Loads the library; throws std::runtime_error with dlerror's text when it cannot.
    explicit PluginLibrary(const QString& path);
    // The plug-in's Qt objects and threads may outlive an unload; unmapping its code under
    // them is not safe, so the library stays mapped until the process ends.
    ~PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    LoadW loadW = nullptr;
    Unload unload = nullptr;
    Resize resize = nullptr;

  private:
    void* m_handle = nullptr;
};
