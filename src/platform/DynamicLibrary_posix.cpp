#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace dk::platform {

TDynamicLibrary::~TDynamicLibrary()
{
    Unload();
}

bool TDynamicLibrary::Load(const std::string& fileName)
{
    Unload();
    // A name without a slash would be looked up on the library path; the
    // caller means the file.
    const std::string path = fileName.find('/') == std::string::npos ? "./" + fileName : fileName;
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* reason = ::dlerror();
        m_error = reason ? reason : "cannot be loaded";
        return false;
    }
    m_error.clear();
    return true;
}

void* TDynamicLibrary::Symbol(const char* name) const
{
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

void TDynamicLibrary::Unload()
{
    if (m_handle)
        ::dlclose(m_handle);
    m_handle = nullptr;
}

} // namespace dk::platform
