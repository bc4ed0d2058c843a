/*
 * Loads a plug-in with dlopen and resolves its three entry points in the constructor, so a
 * constructed PluginLibrary has each of those pointers set.
 */
#include "pluginlibrary.h"

#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace {

template <typename F> F resolve(void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    if (!symbol)
        throw std::runtime_error(std::string("El complemento no ofrece ") + name);
    return reinterpret_cast<F>(symbol);
}

} // namespace

PluginLibrary::PluginLibrary(const QString& path) {
    m_handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        throw std::runtime_error(std::string("No se pudo cargar el complemento: ") + dlerror());
    try {
        loadW = resolve<LoadW>(m_handle, "QOpLoadDllW");
        unload = resolve<Unload>(m_handle, "QOpUnLoadDll");
        resize = resolve<Resize>(m_handle, "CambiarTamano");
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the handle has to be
        // closed here.
        dlclose(m_handle);
        throw;
    }
}
