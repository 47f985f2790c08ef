/*
 * Keeps one file open through a Windows handle, adds bytes at its end and tells whether a path
 * still leads to it. Open stores the volume serial number and file index of the handle it got;
 * StillAt opens the path a second time and compares that pair. Append and StillAt return false
 * until an Open has succeeded, and Close brings the object back to that state. No change reports
 * are used here, so StillAt asks the system on each call while a file is open.
 */
#include "platform/AppendFile.h"

#include "platform/WinText.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>

namespace dk::platform {
namespace {

HANDLE AsHandle(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

bool Identity(HANDLE file, std::uint64_t& device, std::uint64_t& index)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info))
        return false;
    device = info.dwVolumeSerialNumber;
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined; high 1 and low 5
    // give 0x100000005.
    index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

std::string LastErrorText()
{
    return "Windows error " + std::to_string(GetLastError());
}

// Used for the probe in StillAt too: its share mode must allow the append access already held, or
// the second open would be refused.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

TAppendFile::~TAppendFile()
{
    Close();
}

bool TAppendFile::Open(const std::string& utf8Path)
{
    Close();
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
    const HANDLE file = CreateFileW(WideFromUtf8(utf8Path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_error = LastErrorText();
        return false;
    }
    // Taken before m_handle is set, so a failure leaves the object closed; the error text is
    // fetched before CloseHandle can change the last error.
    if (!Identity(file, m_device, m_index)) {
        m_error = LastErrorText();
        CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool TAppendFile::IsOpen() const
{
    return m_handle != -1;
}

bool TAppendFile::Append(std::string_view bytes)
{
    if (m_handle == -1)
        return false;
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so a piece is at most 1 GiB: 3 GiB go out in three writes.
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(AsHandle(m_handle), bytes.data(), chunk, &written, nullptr) || written == 0) {
            m_error = LastErrorText();
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool TAppendFile::StillAt(const std::string& utf8Path)
{
    if (m_handle == -1)
        return false;
    // A file deleted while open lingers until its last handle closes; it is
    // no longer the file at the path.
    FILE_STANDARD_INFO standard = {};
    if (!GetFileInformationByHandleEx(AsHandle(m_handle), FileStandardInfo, &standard, sizeof standard)
        || standard.DeletePending)
        return false;
    // Attribute access is enough for Identity, and OPEN_EXISTING keeps the check from creating a
    // missing file.
    const HANDLE probe = CreateFileW(WideFromUtf8(utf8Path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    std::uint64_t device = 0, index = 0;
    const bool same = Identity(probe, device, index) && device == m_device && index == m_index;
    CloseHandle(probe);
    return same;
}

void TAppendFile::Close()
{
    if (m_handle != -1)
        CloseHandle(AsHandle(m_handle));
    m_handle = -1;
}

} // namespace dk::platform
