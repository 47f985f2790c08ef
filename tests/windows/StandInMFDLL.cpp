// A stand-in for a vendor's encoder library that starts a helper process of
// its own, as some do: InitSoft starts the Windows test program beside it with
// "--sleep 60", letting it inherit every inheritable handle (no standard
// handles named), and returns at once. The other five functions do nothing.
// A helper holding a copy of the host's standard error would keep the
// program's reader of that channel, and so a restart of the host, waiting for
// the helper's end.
#include "platform/VendorCall.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

std::wstring ThisLibraryDir()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ThisLibraryDir), &self);
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L'\\'));
}

} // namespace

// Exported by StandInMFDLL.def under their undecorated names.
extern "C" {

std::uint8_t DK_VENDOR_CALL InitSoft(char*)
{
    const std::wstring program = ThisLibraryDir() + L"\\dk-platform-win-tests.exe";
    std::wstring commandLine = L"\"" + program + L"\" --sleep 60";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
            &startup, &info))
        return 0;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 1;
}

std::int16_t DK_VENDOR_CALL MakeCardOpenPort(std::int32_t)
{
    return 1;
}

std::int16_t DK_VENDOR_CALL makecard(std::int32_t, char*)
{
    return 1;
}

std::int16_t DK_VENDOR_CALL GetCardNo(char*)
{
    return 1;
}

std::int16_t DK_VENDOR_CALL decodedata(char*)
{
    return 1;
}

std::int16_t DK_VENDOR_CALL CancleCard(char*)
{
    return 1;
}
}
