// The encoder simulator: a stand-in for the lock vendor's card-encoder library
// with the same six functions and signatures, so that the real driver runs
// unchanged against it. It behaves like an encoder with one card slot and
// keeps its state in plain files of a state folder (see README.md, "The
// encoder simulator"):
//
//   card        hexadecimal number of the card on the encoder; missing or
//               empty: no card. Only the first 17 characters count: 17 fill
//               the card-number buffer with no NUL after them.
//   written     each successful makecard appends its card data as one line
//   cancelled   each CancleCard appends the card number as one line
//   results     optional "NAME=CODE" lines forcing a function's result;
//               "NAME=hang": the call never returns; "NAME=crash": the
//               process ends at once (exit status 70)
//   chatter     optional text printed to standard output and to standard
//               error at every call, as some vendors' libraries do
//   latency_ms  optional delay of every call, in milliseconds (at most 60000)
//   overlaps    count of calls that started while another call of this
//               process was still running (created at the first overlap)
//
// State folder: $MFDLL_SIM_DIR when set, else the SoftPath given to InitSoft,
// else the current folder. Every file is looked at afresh at each call: its
// contents are kept in memory and read again whenever the file's stamp (its
// existence, size, modification time and identity) has changed since.
// Buffers: at most 17 bytes (up to 16 characters and a NUL, or 17 characters)
// are written into a card-number buffer and at most 201 (200 and a NUL) into a
// card-data buffer.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/inotify.h>
#endif

#if defined(_WIN32)
// The exports and their undecorated names, as the vendor's library has them,
// come from the module-definition file (MFDLL.def): a 32-bit build would
// otherwise export decorated names ("InitSoft@4").
#define SIM_EXPORT extern "C"
#if !defined(_WIN64)
#define SIM_CALL __stdcall
#else
#define SIM_CALL
#endif
#else
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#define SIM_CALL
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCardNoSize = 17; // the card-number buffer, NUL included when it fits
constexpr std::size_t kCardDataChars = 200; // + NUL = 201-byte buffer
constexpr long kMaxLatencyMs = 60000;
constexpr int kCrashExitStatus = 70;

// Result codes of the vendor's table.
constexpr std::int16_t kOk = 1;
constexpr std::int16_t kNoCard = -1;
constexpr std::int16_t kInvalidCard = -3;
constexpr std::int16_t kPortNotOpen = -6;
constexpr std::int16_t kAccessError = -8;
constexpr std::int16_t kOtherError = -10;

std::mutex g_mutex; // guards g_softPath and every file update of this process
std::string g_softPath;
std::atomic<int> g_inFlight{0};

// The state folder, kept per thread while it stays the same ($MFDLL_SIM_DIR,
// else the SoftPath, else "."), with the paths of its files: made anew at
// every call, they would cost more than the call.
struct TStateFolder {
    std::string Text;
    fs::path Dir;
    std::unordered_map<std::string, fs::path> Files;
};

TStateFolder& CurrentStateFolder()
{
    thread_local TStateFolder folder;
    const char* env = std::getenv("MFDLL_SIM_DIR");
    std::string soft;
    if (!env || !*env) {
        std::lock_guard lock(g_mutex);
        soft = g_softPath.empty() ? std::string(".") : g_softPath;
    }
    const char* dir = env && *env ? env : soft.c_str();
    if (folder.Text != dir || folder.Dir.empty()) {
        folder.Text = dir;
        folder.Dir = fs::path(folder.Text);
        folder.Files.clear();
    }
    return folder;
}

const fs::path& StateDir()
{
    return CurrentStateFolder().Dir;
}

// The path of a file of the state folder.
const fs::path& StatePath(const char* name)
{
    TStateFolder& folder = CurrentStateFolder();
    auto known = folder.Files.find(name);
    if (known == folder.Files.end())
        known = folder.Files.emplace(name, folder.Dir / name).first;
    return known->second;
}

std::string Trim(const std::string& s)
{
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto b = std::find_if_not(s.begin(), s.end(), blank);
    auto e = std::find_if_not(s.rbegin(), std::string::const_reverse_iterator(b), blank).base();
    return std::string(b, e);
}

// What tells that a file changed: whether it exists, its size, its
// modification time and its identity on the volume.
struct FileStamp {
    bool Exists = false;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0; // status change (POSIX); change time (Windows)
    std::uint64_t Identity = 0;
    bool operator==(const FileStamp&) const = default;
};

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FileStamp StampOf(const fs::path& p)
{
    FileStamp stamp;
#if defined(_WIN32)
    // 100 ns units since 1601 to ns since 1970.
    const auto ns = [](LARGE_INTEGER ticks) { return (ticks.QuadPart - 116444736000000000LL) * 100; };
    // The change time (NTFS's, like POSIX's status change: every write moves
    // it, and no program sets it) and the file's index need the file open.
    const HANDLE file
        = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return stamp;
        // There but not to be opened now: a stamp no later one equals.
        stamp.Exists = true;
        stamp.ChangedNs = NowNs();
        stamp.Size = -1;
        return stamp;
    }
    FILE_BASIC_INFO basic = {};
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool known = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)
        && GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    stamp.Exists = true;
    if (!known) {
        stamp.ChangedNs = NowNs();
        stamp.Size = -1;
        return stamp;
    }
    stamp.Size = (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.ModifiedNs = ns(basic.LastWriteTime);
    stamp.ChangedNs = ns(basic.ChangeTime);
    stamp.Identity = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat st = {};
    if (::stat(p.c_str(), &st) != 0)
        return stamp;
    stamp.Exists = true;
    stamp.Size = std::int64_t(st.st_size);
    stamp.ModifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.ChangedNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.Identity = std::uint64_t(st.st_ino);
#endif
    return stamp;
}

// Whether anything in the state folder has changed (a file made, written,
// renamed, removed or its attributes changed) since the last look, where the
// system can tell at the cost of one call (Linux: inotify). Elsewhere every
// look says "changed" and the files' stamps decide. Thread-safe.
class FolderWatch {
public:
    FolderWatch() = default;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
#if defined(__linux__)
    ~FolderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // How many changes have been seen: the same number as at the last look
    // means nothing in the folder changed in between.
    std::uint64_t Look(const fs::path& dir)
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return ++m_changes;
        if (dir != m_dir) {
            if (m_watch >= 0)
                ::inotify_rm_watch(m_fd, m_watch);
            m_dir = dir;
            m_watch = ::inotify_add_watch(m_fd, dir.c_str(),
                IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
                    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
            return ++m_changes;
        }
        if (m_watch < 0)
            return ++m_changes;
        alignas(inotify_event) char events[4096];
        bool changed = false;
        while (::read(m_fd, events, sizeof events) > 0)
            changed = true; // an overflow is a change too
        return changed ? ++m_changes : m_changes;
    }

private:
    std::mutex m_mutex;
    int m_fd = -1;
    int m_watch = -1;
    fs::path m_dir;
    std::uint64_t m_changes = 0;
#else
    std::uint64_t Look(const fs::path&)
    {
        return ++m_changes;
    }

private:
    std::atomic<std::uint64_t> m_changes{0};
#endif
};

// The contents of the files last read, by path. A file's contents are kept
// only once its modification time lies clearly in the past when it is read:
// file systems keep modification times in coarse steps, and a change made
// within the same step as the reading would otherwise go unseen. While the
// folder watch has seen no change since a file was last looked at, the file
// is taken from memory without looking at it again.
class FileCache {
public:
    // At the start of each call: whether the folder changed since the last.
    void Look(const fs::path& dir) { m_generation.store(m_watch.Look(dir), std::memory_order_relaxed); }

    std::optional<std::string> Read(const fs::path& p)
    {
        const std::uint64_t generation = m_generation.load(std::memory_order_relaxed);
        {
            std::lock_guard lock(m_mutex);
            const auto known = m_entries.find(p.native());
            if (known != m_entries.end() && known->second.Trusted && known->second.Generation == generation)
                return known->second.Stamp.Exists ? std::optional<std::string>(known->second.Text) : std::nullopt;
        }
        const FileStamp stamp = StampOf(p);
        std::lock_guard lock(m_mutex);
        Entry& entry = m_entries[p.native()];
        entry.Generation = generation;
        if (!stamp.Exists) {
            entry.Stamp = stamp;
            entry.Text.clear();
            entry.Trusted = true; // its making would be a change of the folder
            return std::nullopt;
        }
        if (entry.Trusted && entry.Stamp == stamp)
            return entry.Text;
        const std::int64_t readAt = NowNs();
        std::ifstream in(p, std::ios::binary);
        if (!in)
            return std::nullopt;
        entry.Text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        entry.Stamp = stamp;
        entry.Trusted = stamp.ModifiedNs < readAt - kCoarseStepNs && std::int64_t(entry.Text.size()) == stamp.Size;
        return entry.Text;
    }

private:
    static constexpr std::int64_t kCoarseStepNs = 100'000'000; // 100 ms

    struct Entry {
        FileStamp Stamp;
        std::string Text;
        bool Trusted = false;
        std::uint64_t Generation = 0; // the folder watch's count when last looked at
    };
    FolderWatch m_watch;
    std::atomic<std::uint64_t> m_generation{0};
    std::mutex m_mutex;
    std::unordered_map<fs::path::string_type, Entry> m_entries;
};

FileCache g_files;

std::optional<std::string> ReadFile(const fs::path& p)
{
    return g_files.Read(p);
}

std::vector<std::string> ReadLines(const fs::path& p)
{
    std::vector<std::string> lines;
    const std::optional<std::string> text = ReadFile(p);
    if (!text)
        return lines;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        std::string line = text->substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool AppendLine(const fs::path& p, const std::string& line)
{
    std::lock_guard lock(g_mutex);
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << line << '\n';
    out.flush();
    return bool(out);
}

std::optional<long> ParseInt(const std::string& text)
{
    const std::string t = Trim(text);
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (errno != 0 || end != t.c_str() + t.size())
        return std::nullopt;
    return v;
}

[[noreturn]] void Hang()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// The result forced by a "NAME=CODE" line of the results file (the last one
// for NAME wins); malformed lines and codes outside 16 bits are ignored. A
// last line "NAME=hang" never returns and "NAME=crash" ends the process.
std::optional<std::int16_t> Forced(const char* name)
{
    enum class Action { Result, Hang, Crash };
    Action action = Action::Result;
    std::optional<std::int16_t> code;
    for (const std::string& line : ReadLines(StatePath("results"))) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || Trim(line.substr(0, eq)) != name)
            continue;
        const std::string value = Trim(line.substr(eq + 1));
        if (value == "hang" || value == "crash") {
            action = value == "hang" ? Action::Hang : Action::Crash;
            continue;
        }
        const auto v = ParseInt(value);
        if (v && *v >= INT16_MIN && *v <= INT16_MAX) {
            action = Action::Result;
            code = std::int16_t(*v);
        }
    }
    if (action == Action::Hang)
        Hang();
    if (action == Action::Crash)
        std::_Exit(kCrashExitStatus);
    return code;
}

void RecordOverlap()
{
    const fs::path& p = StatePath("overlaps");
    std::lock_guard lock(g_mutex);
    long count = 0;
    if (const auto text = ReadFile(p))
        count = ParseInt(*text).value_or(0);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << (count + 1) << '\n';
}

// Counts the call in flight (recording an overlap with a call already
// running), prints the chatter and waits the configured latency.
class Call {
public:
    Call()
    {
        g_files.Look(StateDir());
        if (g_inFlight.fetch_add(1) > 0)
            RecordOverlap();
        if (const auto text = ReadFile(StatePath("chatter"))) {
            std::fwrite(text->data(), 1, text->size(), stdout);
            std::fflush(stdout);
            std::fwrite(text->data(), 1, text->size(), stderr);
            std::fflush(stderr);
        }
        if (const auto text = ReadFile(StatePath("latency_ms"))) {
            const long ms = std::clamp(ParseInt(*text).value_or(0), 0L, kMaxLatencyMs);
            if (ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    ~Call() { g_inFlight.fetch_sub(1); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
};

// The text of the card on the encoder; empty when there is none.
std::string CardOnEncoder()
{
    const auto text = ReadFile(StatePath("card"));
    if (!text)
        return {};
    return Trim(*text).substr(0, kCardNoSize);
}

// A card-number text as a comparable key: upper case, leading zeros dropped.
std::string CardKey(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const auto first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

// The card-number field of a card data line: the third field from the end,
// after its "C" marker (the room texts before it may hold any character).
std::optional<std::string> CardOfLine(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    if (fields.size() < 3)
        return std::nullopt;
    const std::string& c = fields[fields.size() - 3];
    if (c.empty() || c[0] != 'C')
        return std::nullopt;
    return c.substr(1);
}

// Copies text into a buffer of size bytes: a NUL after it when it fits, the
// buffer filled without one when the text is the buffer's whole size.
void CopyBounded(char* dest, const std::string& text, std::size_t size)
{
    const std::size_t n = std::min(text.size(), size);
    std::memcpy(dest, text.data(), n);
    if (n < size)
        dest[n] = '\0';
}

template <typename F>
std::int16_t Guarded(F&& body)
{
    try {
        return body();
    } catch (...) {
        return kOtherError; // nothing may cross the C boundary
    }
}

} // namespace

SIM_EXPORT std::uint8_t SIM_CALL InitSoft(char* softPath)
{
    return std::uint8_t(Guarded([&]() -> std::int16_t {
        {
            std::lock_guard lock(g_mutex);
            g_softPath = softPath ? std::string(softPath) : std::string();
        }
        Call call;
        if (const auto forced = Forced("InitSoft"))
            return *forced != 0 ? 1 : 0;
        return 1;
    }) == 1);
}

SIM_EXPORT std::int16_t SIM_CALL MakeCardOpenPort(std::int32_t port)
{
    return Guarded([&]() -> std::int16_t {
        Call call;
        if (const auto forced = Forced("MakeCardOpenPort"))
            return *forced;
        return port >= 0 && port <= 5 ? kOk : kPortNotOpen;
    });
}

SIM_EXPORT std::int16_t SIM_CALL makecard(std::int32_t flag, char* cardData)
{
    (void)flag;
    return Guarded([&]() -> std::int16_t {
        Call call;
        if (const auto forced = Forced("makecard"))
            return *forced;
        if (!cardData)
            return kOtherError;
        if (CardOnEncoder().empty())
            return kNoCard;
        std::string line(cardData);
        std::replace(line.begin(), line.end(), '\r', ' ');
        std::replace(line.begin(), line.end(), '\n', ' ');
        return AppendLine(StatePath("written"), line) ? kOk : kAccessError;
    });
}

SIM_EXPORT std::int16_t SIM_CALL GetCardNo(char* cardNo)
{
    return Guarded([&]() -> std::int16_t {
        Call call;
        if (!cardNo)
            return kOtherError;
        cardNo[0] = '\0';
        if (const auto forced = Forced("GetCardNo"))
            return *forced;
        const std::string card = CardOnEncoder();
        if (card.empty())
            return kNoCard;
        CopyBounded(cardNo, card, kCardNoSize);
        return kOk;
    });
}

SIM_EXPORT std::int16_t SIM_CALL decodedata(char* cardData)
{
    return Guarded([&]() -> std::int16_t {
        Call call;
        if (!cardData)
            return kOtherError;
        cardData[0] = '\0';
        if (const auto forced = Forced("decodedata"))
            return *forced;
        const std::string card = CardOnEncoder();
        if (card.empty())
            return kNoCard;
        const std::string key = CardKey(card);
        const std::vector<std::string> lines = ReadLines(StatePath("written"));
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const auto written = CardOfLine(*it);
            if (written && !written->empty() && CardKey(*written) == key) {
                CopyBounded(cardData, it->substr(0, kCardDataChars), kCardDataChars + 1);
                return kOk;
            }
        }
        return kInvalidCard; // a blank card
    });
}

#ifndef MFDLL_SIM_WITHOUT_CANCLECARD
SIM_EXPORT std::int16_t SIM_CALL CancleCard(char* cardNo)
{
    return Guarded([&]() -> std::int16_t {
        Call call;
        if (const auto forced = Forced("CancleCard"))
            return *forced;
        if (!cardNo)
            return kOtherError;
        const std::string card(cardNo, std::find(cardNo, cardNo + kCardNoSize, '\0'));
        if (card.empty())
            return kNoCard;
        return AppendLine(StatePath("cancelled"), card) ? kOk : kAccessError;
    });
}
#endif
