#pragma once
// A shared library loaded at run time and the addresses of its exports
// (dlopen on POSIX, LoadLibrary on Windows). Standard types only.
//
// Not thread-safe: one owner loads, resolves and unloads.
#include <string>

namespace dk::platform {

class TDynamicLibrary {
public:
    TDynamicLibrary() = default;
    // Unloads the library.
    ~TDynamicLibrary();
    TDynamicLibrary(const TDynamicLibrary&) = delete;
    TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

    // Loads the file (a UTF-8 path; a relative one is taken as it is given)
    // and resolves everything it needs at once. False, with Error() saying
    // why, when it cannot be loaded. Unloads a library loaded before.
    bool Load(const std::string& fileName);
    bool IsLoaded() const { return m_handle != nullptr; }
    // The address of an exported symbol; null when the library has none of
    // that name (or nothing is loaded).
    void* Symbol(const char* name) const;
    // The system's reason of the last failed Load, in UTF-8.
    const std::string& Error() const { return m_error; }
    void Unload();

private:
    void* m_handle = nullptr;
    std::string m_error;
};

} // namespace dk::platform
