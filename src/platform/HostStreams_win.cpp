#include "platform/HostStreams.h"

#include <cstdio>
#include <initializer_list>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace dk::platform {

TStreamHandle DivertStandardOutput()
{
    std::fflush(stdout);
    const HANDLE process = GetCurrentProcess();
    HANDLE channel = nullptr;
    if (!DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &channel, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return -1;
    // The system's standard output (what GetStdHandle gives the library) and
    // the C runtime's descriptor 1 both go to standard error.
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    _dup2(_fileno(stderr), _fileno(stdout));
    _setmode(_fileno(stdin), _O_BINARY);
    // The system's standard handles and the C runtime's descriptors 0 to 2 (the
    // same handles or duplicates of them): none inherited.
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    for (const int fd : {0, 1, 2}) {
        const intptr_t handle = _get_osfhandle(fd);
        if (handle != -1)
            SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    }
    return reinterpret_cast<TStreamHandle>(channel);
}

void EndSilentlyOnCrash()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

void EndWithProgram() { }

TStreamHandle StandardInput()
{
    return reinterpret_cast<TStreamHandle>(GetStdHandle(STD_INPUT_HANDLE));
}

std::size_t ReadSome(TStreamHandle handle, void* data, std::size_t capacity)
{
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle), data, DWORD(capacity), &n, nullptr))
        return 0;
    return n;
}

bool WriteAll(TStreamHandle handle, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), p, DWORD(size), &n, nullptr) || n == 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}

} // namespace dk::platform
