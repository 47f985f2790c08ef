#pragma once
// A file kept open for appending, for writers that add many small records
// (the daily log): each Append is one write at the file's end. Other programs
// may read, copy, rename or delete the file while it is open (on Windows too:
// it is opened with delete sharing). StillAt tells whether the path still
// names the open file, so that a writer can start a new file there after the
// old one was removed or renamed.
//
// Not thread-safe: one writer, or the caller serialises. Qt-free.
#include <cstdint>
#include <string>
#include <string_view>

namespace dk::platform {

class TAppendFile {
public:
    TAppendFile() = default;
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    // Opens the file at utf8Path for appending, creating it empty when it is
    // missing. Closes what was open before. False when it cannot be opened.
    bool Open(const std::string& utf8Path);
    bool IsOpen() const;
    // Writes the bytes at the file's end in one call. False on any error
    // (the file stays open; the caller may Close it).
    bool Append(std::string_view bytes);
    // True when utf8Path names the open file (not removed, not renamed away,
    // not replaced by another file). False when nothing is open. Where the
    // system reports changes to a file (Linux: inotify on the file and its
    // folder), the path is looked at only after such a report.
    bool StillAt(const std::string& utf8Path);
    void Close();
    // What the last failed Open or Append met, as the system says it.
    const std::string& Error() const { return m_error; }

private:
    std::intptr_t m_handle = -1; // file descriptor, or Windows HANDLE; -1 when closed
    std::uint64_t m_device = 0; // identity of the open file, taken at Open
    std::uint64_t m_index = 0;
    std::string m_error;
    std::intptr_t m_watch = -1; // change reports on the open file and its folder (Linux); -1: none
    std::string m_openedAt; // the path the watch was set for
};

} // namespace dk::platform
