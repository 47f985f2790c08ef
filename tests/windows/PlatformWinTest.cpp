// Tests of the platform layer's Windows side: data protection, binding to the
// encoder simulator's DLL, the system's ANSI code page, the daily log's file.
// scripts/windows-check builds them for 32-bit and 64-bit Windows and runs the
// 64-bit program under wine with the Chinese code page (LC_ALL=zh_CN.UTF-8
// gives code page 936). The simulator DLLs are expected beside the program.
#include "WinTest.h"

// The daily log's file kept open between lines comes with its own platform
// call; tested here once it is part of the platform layer.
#if __has_include("platform/AppendFile.h")
#include "platform/AppendFile.h"
#define DK_HAS_APPEND_FILE 1
#endif
#include "platform/CodePage.h"
#include "platform/DataFolderLock.h"
#include "platform/DataProtection.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileIdentity.h"
#include "platform/Platform.h"
#include "platform/VendorCall.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace dk::wintest {
namespace {

namespace fs = std::filesystem;
using namespace dk::platform;

// ---- helpers ---------------------------------------------------------------

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
        text += ' ';
    }
    return text;
}

std::string Base64(const std::string& bytes)
{
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    CryptBinaryToStringA(data, DWORD(bytes.size()), flags, nullptr, &length);
    std::string text(length, '\0');
    CryptBinaryToStringA(data, DWORD(bytes.size()), flags, text.data(), &length);
    text.resize(length);
    return text;
}

std::string FromBase64(const std::string& text)
{
    DWORD length = 0;
    CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &length, nullptr, nullptr);
    std::string bytes(length, '\0');
    CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(bytes.data()),
        &length, nullptr, nullptr);
    bytes.resize(length);
    return bytes;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder of the test's own, removed with the object.
class TTempDir {
public:
    TTempDir()
        : m_path(fs::temp_directory_path() / (L"dk-platform-test-" + std::to_wstring(GetCurrentProcessId())))
    {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TTempDir()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

std::string BesideExecutable(const char* fileName)
{
    return ExecutableDir() + "\\" + fileName;
}

// ---- data protection -------------------------------------------------------

void AProtectedTextReadsBackAsItWasEveryByte(TChecks& checks)
{
    const std::string plain("pass\0word \xff\x01 \xe5\xbc\xa0", 16);
    const std::string text = ProtectText(plain, "");
    CHECK(text.rfind("{dpapi}", 0) == 0);
    CHECK(IsProtectedText(text));
    CHECK(text.find(plain) == std::string::npos);
    std::string back;
    CHECK(UnprotectText(text, "", back));
    CHECK(back == plain);

    std::string empty = "x";
    CHECK(UnprotectText(ProtectText("", ""), "", empty));
    CHECK(empty.empty());
}

void ADamagedForeignOrMalformedValueIsRefusedAndLeavesThePlainTextAlone(TChecks& checks)
{
    const std::string blob = FromBase64(ProtectText("secret", "").substr(7));
    CHECK(blob.size() > 100);
    std::string lastByteFlipped = blob;
    lastByteFlipped.back() = char(lastByteFlipped.back() ^ 0x01);
    std::string middleByteFlipped = blob; // inside the encrypted data
    middleByteFlipped[blob.size() - 30] = char(middleByteFlipped[blob.size() - 30] ^ 0x80);

    struct Case {
        const char* Name;
        std::string Text;
    };
    const Case cases[] = {
        {"last byte flipped", "{dpapi}" + Base64(lastByteFlipped)},
        {"encrypted byte flipped", "{dpapi}" + Base64(middleByteFlipped)},
        {"cut short", "{dpapi}" + Base64(blob.substr(0, blob.size() / 2))},
        {"nothing after the prefix", "{dpapi}"},
        {"no Base64", "{dpapi}not*base64"},
        {"a line break inside", "{dpapi}" + Base64(blob).insert(8, "\r\n")},
        {"Base64 of no protected value", "{dpapi}" + Base64("just some bytes")},
        {"the other platform's scheme", "{secretbox}" + Base64(blob)},
        {"a plain value", "secret"},
    };
    for (const Case& c : cases) {
        std::string plain = "untouched";
        if (!CHECK(!UnprotectText(c.Text, "", plain)) || !CHECK(plain == "untouched"))
            std::printf("      case: %s\n", c.Name);
    }
}

// ---- binding to the simulator DLL -----------------------------------------

extern "C" {
using TInitSoftFn = std::uint8_t(DK_VENDOR_CALL*)(char*);
using TMakeCardOpenPortFn = std::int16_t(DK_VENDOR_CALL*)(std::int32_t);
using TMakecardFn = std::int16_t(DK_VENDOR_CALL*)(std::int32_t, char*);
using TBufferFn = std::int16_t(DK_VENDOR_CALL*)(char*);
}

void TheSimulatorBindsByTheVendorsPlainNamesAndWorksAsAnEncoder(TChecks& checks)
{
    TDynamicLibrary library;
    if (!CHECK(library.Load(BesideExecutable("MFDLL.dll")))) {
        std::printf("      %s\n", library.Error().c_str());
        return;
    }
    const char* const names[] = {"InitSoft", "MakeCardOpenPort", "makecard", "GetCardNo", "decodedata", "CancleCard"};
    for (const char* name : names)
        if (!CHECK(library.Symbol(name) != nullptr))
            std::printf("      missing: %s\n", name);
    CHECK(library.Symbol("InitSoft@4") == nullptr);
    CHECK(library.Symbol("_InitSoft@4") == nullptr);
    const auto initSoft = reinterpret_cast<TInitSoftFn>(library.Symbol("InitSoft"));
    const auto openPort = reinterpret_cast<TMakeCardOpenPortFn>(library.Symbol("MakeCardOpenPort"));
    const auto makecard = reinterpret_cast<TMakecardFn>(library.Symbol("makecard"));
    const auto getCardNo = reinterpret_cast<TBufferFn>(library.Symbol("GetCardNo"));
    const auto decodedata = reinterpret_cast<TBufferFn>(library.Symbol("decodedata"));
    const auto cancleCard = reinterpret_cast<TBufferFn>(library.Symbol("CancleCard"));
    if (!initSoft || !openPort || !makecard || !getCardNo || !decodedata || !cancleCard)
        return;

    // The simulator keeps its state in the folder handed to InitSoft.
    _wputenv(L"MFDLL_SIM_DIR=");
    const TTempDir dir;
    std::string softPath = dir.Path().string();
    CHECK(initSoft(softPath.data()) == 1);
    CHECK(openPort(0) == 1);
    CHECK(openPort(9) == -6);

    char cardNo[17] = "unchanged";
    CHECK(getCardNo(cardNo) == -1); // no card on the encoder

    std::ofstream(dir.Path() / "card") << "1A2B3C4D\n";
    CHECK(getCardNo(cardNo) == 1);
    CHECK(std::string(cardNo) == "1A2B3C4D");

    std::string cardData = "B00|F01|R01|S00|A0|Y0|C1A2B3C4D|I2405011345|O2405031445";
    CHECK(makecard(0, cardData.data()) == 1);
    char readBack[201] = {};
    CHECK(decodedata(readBack) == 1);
    CHECK(std::string(readBack) == cardData);
    CHECK(cancleCard(cardNo) == 1);
    CHECK(ReadAll(dir.Path() / "cancelled").find("1A2B3C4D") != std::string::npos);
    library.Unload();
}

void ALibraryLackingOneFunctionLoadsWithoutIt(TChecks& checks)
{
    TDynamicLibrary library;
    CHECK(library.Load(BesideExecutable("MFDLL_WithoutCancleCard.dll")));
    CHECK(library.Symbol("decodedata") != nullptr);
    CHECK(library.Symbol("CancleCard") == nullptr);
}

void AMissingLibraryIsRefusedWithTheSystemsReason(TChecks& checks)
{
    TDynamicLibrary library;
    CHECK(!library.Load(BesideExecutable("NoSuchLibrary.dll")));
    CHECK(!library.IsLoaded());
    CHECK(library.Error().find("126") != std::string::npos); // ERROR_MOD_NOT_FOUND
    CHECK(library.Symbol("InitSoft") == nullptr);
}

// The vendor's 32-bit library in a 64-bit process, or the other way round:
// the system's text says only "not a valid application", ours the bitness.
void ALibraryOfTheOtherBitnessIsRefusedAsABitnessMismatch(TChecks& checks)
{
    // scripts/windows-check names the simulator of the other build.
    const char* other = std::getenv("DK_OTHER_BITNESS_DLL");
    if (!CHECK(other != nullptr && *other != '\0'))
        return;
    TDynamicLibrary library;
    CHECK(!library.Load(other));
    CHECK(library.Error().find("193") != std::string::npos); // ERROR_BAD_EXE_FORMAT
    CHECK(library.Error().find("位数不符") != std::string::npos);
}

// The search of its dependencies (its own folder first, never the current
// folder) needs a full path: a relative name is made one first.
void ALibraryNamedRelativeToTheCurrentFolderLoads(TChecks& checks)
{
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    CHECK(SetCurrentDirectoryW(fs::u8path(ExecutableDir()).c_str()));
    TDynamicLibrary library;
    CHECK(library.Load("MFDLL.dll"));
    CHECK(library.Symbol("InitSoft") != nullptr);
    SetCurrentDirectoryW(previous);
}

// ---- the ANSI code page ----------------------------------------------------

void TheRunHasTheChineseCodePage(TChecks& checks)
{
    // Every code-page test below assumes it (scripts/windows-check sets it).
    CHECK(GetACP() == 936);
    CHECK(SystemAnsiCodePage() != nullptr);
}

void TextsBecomeTheChineseCodePageWithOneQuestionMarkPerCharacterItLacks(TChecks& checks)
{
    struct Case {
        const char* Name;
        std::u16string Text;
        std::string Bytes;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"Room 01|C1A2B3C4D\r\n", "Room 01|C1A2B3C4D\r\n"},
        {"Chinese", u"中文张三", "\xD6\xD0\xCE\xC4\xD5\xC5\xC8\xFD"},
        {"a pinyin letter the code page holds", u"\u00E9", "\xA8\xA6"},
        {"the euro sign", u"\u20AC", "\x80"},
        {"no look-alike for a letter it lacks", u"\u00C0", "?"},
        {"a Thai letter", u"a\u0E01b", "a?b"},
        {"a surrogate pair is one character", u"a\U0001F600b", "a?b"},
        {"two of them, and Chinese kept", u"x\U0001F600\U0001F601中", "x??\xD6\xD0"},
        {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b"},
        {"a lone low surrogate at the end", std::u16string(u"中") + char16_t(0xDC00), "\xD6\xD0?"},
        {"a question mark of its own", u"?\u0E01?", "???"},
    };
    const TAnsiCodePage& codePage = *SystemAnsiCodePage();
    for (const Case& c : cases) {
        const std::string bytes = codePage.FromUtf16(c.Text);
        if (!CHECK(bytes == c.Bytes))
            std::printf("      case: %s: got %s\n", c.Name, Hex(bytes).c_str());
    }
}

void BytesOfTheChineseCodePageReadBackAsUnicode(TChecks& checks)
{
    const TAnsiCodePage& codePage = *SystemAnsiCodePage();
    CHECK(codePage.ToUtf16("") == u"");
    CHECK(codePage.ToUtf16("\xD6\xD0\xCE\xC4 OK") == u"中文 OK");
    const std::u16string line = u"2024-05-01 14:00:00 张三 发卡成功 \u00E9\u20AC";
    CHECK(codePage.ToUtf16(codePage.FromUtf16(line)) == line);
    // A lead byte without its trail byte is no character: it never becomes
    // one of the code page's characters.
    const std::u16string broken = codePage.ToUtf16("a\xD6");
    CHECK(broken.size() == 2 && broken[0] == u'a' && broken[1] != 0);
    // The lead bytes of code page 936: 0x81 to 0xFE.
    CHECK(codePage.IsLeadByte(0xD6) && codePage.IsLeadByte(0x81) && codePage.IsLeadByte(0xFE));
    CHECK(!codePage.IsLeadByte('a') && !codePage.IsLeadByte('|') && !codePage.IsLeadByte(0x80));
}

// ---- a file kept open for appending (the daily log) ------------------------

#ifdef DK_HAS_APPEND_FILE
void AFileOpenForAppendingCanBeRenamedOrDeletedMeanwhile(TChecks& checks)
{
    const TTempDir dir;
    const fs::path log = dir.Path() / L"20240501.LOG";
    const fs::path moved = dir.Path() / L"moved.LOG";
    const std::u8string utf8 = log.u8string();
    const std::string path(utf8.begin(), utf8.end());
    TAppendFile file;
    CHECK(file.Open(path));
    CHECK(file.Append("one\r\n"));
    CHECK(file.StillAt(path));

    // Another program moves it away while it is open: the move succeeds and
    // the writer notices it.
    CHECK(MoveFileW(log.c_str(), moved.c_str()));
    CHECK(!file.StillAt(path));
    CHECK(file.Append("two\r\n"));
    CHECK(ReadAll(moved) == "one\r\ntwo\r\n");

    // The next file at the path is deleted while open: the delete succeeds
    // (wine, unlike Windows, still shows the name until the file is closed).
    CHECK(file.Open(path));
    CHECK(file.Append("three\r\n"));
    CHECK(DeleteFileW(log.c_str()));
    file.Close();
    CHECK(!fs::exists(log));
}
#endif

// ---- one program per data folder -----------------------------------------

void TheDataFolderLockIsHeldWithItsIdAndFreeOnceReleased(TChecks& checks)
{
    const TTempDir dir;
    const std::u8string utf8 = (dir.Path() / L"DKMFDLLDoorlock.lock").u8string();
    const std::string path(utf8.begin(), utf8.end());
    const std::int64_t ownId = CurrentProcessId();
    CHECK(!QueryLockHolder(path).Held);

    TDataFolderLock first;
    CHECK(first.Take(path) == TDataFolderLock::TTake::Taken);
    // The id stays readable while the lock is held.
    const TLockHolder held = QueryLockHolder(path);
    CHECK(held.Held);
    CHECK(held.ProcessId == ownId);
    CHECK(ProcessIdFromText(ReadAll(dir.Path() / L"DKMFDLLDoorlock.lock")) == ownId);

    // A second taker (another handle, as another program's) is told the holder.
    TDataFolderLock second;
    CHECK(second.Take(path) == TDataFolderLock::TTake::Held);
    CHECK(second.HolderId() == ownId);
    CHECK(!second.Held());

    first.Release();
    CHECK(!QueryLockHolder(path).Held);
    CHECK(second.Take(path) == TDataFolderLock::TTake::Taken);
    second.Release();

    // A folder that is not there.
    const std::u8string missing = (dir.Path() / L"gone" / L"DKMFDLLDoorlock.lock").u8string();
    TDataFolderLock none;
    CHECK(none.Take(std::string(missing.begin(), missing.end())) == TDataFolderLock::TTake::Failed);
    CHECK(none.Failure() == TDataFolderLock::TFailure::NoFolder);
}

// ---- which file a path names ----------------------------------------------

std::string Utf8Path(const fs::path& path)
{
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// A file held open as SQLite holds its database (reading and writing shared,
// deleting not): its identity stays while it grows; another file at the path
// after a rename is another identity; a missing path has none.
void AFileKeepsItsIdentityAndAnotherFileAtThePathHasItsOwn(TChecks& checks)
{
    const TTempDir dir;
    const fs::path journal = dir.Path() / L"本地日志.sqlite";
    const HANDLE held = CreateFileW(journal.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!CHECK(held != INVALID_HANDLE_VALUE))
        return;
    const auto first = FileIdentityOf(Utf8Path(journal));
    DWORD written = 0;
    CHECK(WriteFile(held, "0123456789", 10, &written, nullptr) && written == 10);
    const auto grown = FileIdentityOf(Utf8Path(journal));
    CHECK(first && grown && first->SameFile(*grown));
    CHECK(grown && grown->Size == 10);
    CloseHandle(held);

    const fs::path moved = dir.Path() / L"moved.sqlite";
    fs::rename(journal, moved);
    CHECK(!FileIdentityOf(Utf8Path(journal)));
    std::ofstream(journal) << "another";
    const auto other = FileIdentityOf(Utf8Path(journal));
    const auto renamed = FileIdentityOf(Utf8Path(moved));
    CHECK(other && first && !other->SameFile(*first));
    CHECK(renamed && first && renamed->SameFile(*first));
}

const TTest kTests[] = {
    {"A protected text reads back as it was, every byte", AProtectedTextReadsBackAsItWasEveryByte},
    {"A damaged, foreign or malformed value is refused and leaves the plain text alone",
        ADamagedForeignOrMalformedValueIsRefusedAndLeavesThePlainTextAlone},
    {"The simulator binds by the vendor's plain names and works as an encoder",
        TheSimulatorBindsByTheVendorsPlainNamesAndWorksAsAnEncoder},
    {"A library lacking one function loads without it", ALibraryLackingOneFunctionLoadsWithoutIt},
    {"A missing library is refused with the system's reason", AMissingLibraryIsRefusedWithTheSystemsReason},
    {"A library of the other bitness is refused as a bitness mismatch",
        ALibraryOfTheOtherBitnessIsRefusedAsABitnessMismatch},
    {"A library named relative to the current folder loads", ALibraryNamedRelativeToTheCurrentFolderLoads},
    {"The run has the Chinese code page", TheRunHasTheChineseCodePage},
    {"Texts become the Chinese code page with one question mark per character it lacks",
        TextsBecomeTheChineseCodePageWithOneQuestionMarkPerCharacterItLacks},
    {"Bytes of the Chinese code page read back as Unicode", BytesOfTheChineseCodePageReadBackAsUnicode},
    {"The data folder's lock is held with its id and free once released",
        TheDataFolderLockIsHeldWithItsIdAndFreeOnceReleased},
    {"A file keeps its identity and another file at the path has its own",
        AFileKeepsItsIdentityAndAnotherFileAtThePathHasItsOwn},
#ifdef DK_HAS_APPEND_FILE
    {"A file open for appending can be renamed or deleted meanwhile",
        AFileOpenForAppendingCanBeRenamedOrDeletedMeanwhile},
#endif
};

} // namespace

std::span<const TTest> PlatformTests()
{
    return kTests;
}

} // namespace dk::wintest
