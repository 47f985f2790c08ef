#pragma once
// Every key of Option.ini, in one table: its section, name, type, default,
// allowed values and meaning. The loaders read each key through it
// (shell/SettingsFile.h), --check-config and the start-up checks judge each
// value by it, and the README's settings reference and
// config/Option.ini.example are made from it (a test keeps them equal).
//
// Adding a key: one row here, and its use where a loader reads it:
//     Field = settings.Integer(SettingKey("SysOption", "NewKey"));
// Its range check, its warning, its line in --check-config and its place in
// the documents follow from the row (run the settings documents test with
// DK_UPDATE_SETTINGS_DOCS=1 to write them anew).
//
// What each type does with a value (reading and checking alike):
//   Integer   decimal, or hexadecimal after "0x"; not a number, or outside
//             [Min, Max]: a warning, and the default applies
//   Port      an integer 1..65535; not a number: a warning, and the default
//             applies; a number outside the range (0 among them): an error,
//             the start is refused
//   Flag      0 or 1; another integer: a warning, taken as 1 (any non-zero
//             value is true); not a number: a warning, the default applies
//   Text      taken as written; keys with a syntax of their own (addresses,
//             the record store, the encoder port) are checked where they are
//             parsed (app/SettingsCheck.h)
//   Password  a text whose default is the installation's initial password
//             (Install.ini), not a value of this table
#include <iterator>
#include <string_view>

namespace dk {

enum class TSettingType { Integer, Port, Flag, Text, Password };

struct TSettingKey {
    std::string_view Section;
    std::string_view Key;
    TSettingType Type;
    // As the file would hold it: a decimal number for Integer, Port and Flag;
    // the text for Text; unused for Password.
    std::string_view Default;
    int Min; // Integer, Port, Flag: the allowed range
    int Max;
    // Text and Password: what the value may be, in words (for the documents).
    std::string_view Allowed;
    // One line, for the documents.
    std::string_view Meaning;
};

// clang-format off
inline constexpr TSettingKey kSettingsSchema[] = {
    {"SysOption", "Password", TSettingType::Password, "", 0, 0, "any text",
        "administrator password (closing the window, Options, Change password, the history); the program writes it only as a salted hash, a plain value is accepted"},
    {"SysOption", "DoorlockPortNo", TSettingType::Port, "8886", 1, 65535, "",
        "TCP port of the door-lock interface"},
    {"SysOption", "PolicePortNo", TSettingType::Port, "8885", 1, 65535, "",
        "TCP port of the police interface (a program hosting that kind)"},
    {"SysOption", "MemberPortNo", TSettingType::Port, "8883", 1, 65535, "",
        "TCP port of the member-card interface (a program hosting that kind)"},
    {"SysOption", "ScanPortNo", TSettingType::Port, "8881", 1, 65535, "",
        "a fourth port, kept in the file and used by nothing"},
    {"SysOption", "RequestTimeoutSeconds", TSettingType::Integer, "30", 0, 3600, "",
        "how long a connection may take to send its request's NUL; 0: no limit"},
    {"SysOption", "MaxConnections", TSettingType::Integer, "1024", 1, 100000, "",
        "open connections at once; to make room for a new one, an answered connection is closed, else the one that has waited longest without sending anything, else the one that has waited longest for the rest of its request (a peer outside `AllowedClients` makes no room)"},
    {"SysOption", "ListenAddress", TSettingType::Text, "", 0, 0, "empty, `*` or one IP address of this machine",
        "where the interface listens: empty, every local IPv4 address; `*`, every IPv4 and IPv6 address; otherwise that address (see \"Security\")"},
    {"SysOption", "AllowedClients", TSettingType::Text, "", 0, 0, "IP addresses and CIDR ranges, IPv4 and IPv6, separated by commas or blanks",
        "the PMS machines the interface serves (`192.168.1.20, 192.168.10.0/24, fd00::/8`); empty: everyone (see \"Security\")"},
    {"SysOption", "ListenRetrySeconds", TSettingType::Integer, "120", 0, 3600, "",
        "headless: how long a start keeps trying a port that another program holds (every 2 s) before it gives up; 0: not at all. The window keeps trying every 5 s"},
    {"SysOption", "LogKeepDays", TSettingType::Integer, "0", 0, 36500, "",
        "daily logs last written more than this many days ago are deleted at start and right after each midnight, each deletion logged; 0 keeps every file"},
    {"SysOption", "LogMaxMegabytesPerDay", TSettingType::Integer, "1024", 0, 1000000, "",
        "megabytes a day's log may hold before received requests stop being logged until midnight (the program's own lines go on, with a count of the requests left out each hour); 0: no limit"},
    {"SysOption", "LogToStandardOutput", TSettingType::Integer, "-1", -1, 1, "",
        "1: every log entry is also written to standard output in UTF-8 (without its stamp where standard output is the system journal, so `journalctl -u` shows the log); 0: not; -1: 1 headless, 0 with the window"},
    {"DoorlockOption", "DelayMinutes", TSettingType::Integer, "0", -1440, 1440, "",
        "minutes taken off the check-in time of a card (and off the time of a new room stamp)"},
    {"DoorlockOption", "DelayMinutes2", TSettingType::Integer, "0", -1440, 1440, "",
        "minutes added to the check-out time of a card"},
    {"DoorlockOption", "UseNativeDoorlockDb", TSettingType::Flag, "0", 0, 1, "",
        "keep each room's check-in stamp in the record store and reuse it for copy cards"},
    {"DoorlockOption", "SaveDoorlockRecord", TSettingType::Flag, "0", 0, 1, "",
        "record every card issue in the record store"},
    {"DoorlockOption", "PortName", TSettingType::Text, "COM1", 0, 0, "USB, COM1 .. COM6 (in capitals)",
        "the encoder's port; another name gives the encoder library port number -1"},
    {"DoorlockOption", "Password", TSettingType::Password, "", 0, 0, "any text",
        "lock-system password; the program writes it only in protected form (`{dpapi}...` on Windows, `{secretbox}...` elsewhere), a plain value is accepted"},
    {"DoorlockOption", "LockTypeName", TSettingType::Text, "IC", 0, 0, "any text; the options dialog offers TM, IC, Rf56, Rf57, Rf50",
        "card type name, shown in the options dialog"},
    {"DoorlockOption", "SoftPath", TSettingType::Text, "", 0, 0, "a folder",
        "folder of the lock vendor's software, handed to the encoder library"},
    {"DoorlockOption", "EncoderLibrary", TSettingType::Text, "", 0, 0, "a file (relative: from the data folder)",
        "the encoder library; empty: `MFDLL.dll` / `libMFDLL.so` beside the encoder host (beside the executable with `EncoderHost=0`)"},
    {"DoorlockOption", "EncoderHost", TSettingType::Flag, "1", 0, 1, "",
        "1: the encoder library runs in `dk-encoder-host`, a supervised process of its own; 0: it is loaded into the program"},
    {"DoorlockOption", "EncoderCallTimeoutSeconds", TSettingType::Integer, "20", 1, 86400, "",
        "time budget of each encoder library call in the host; a card write on a real encoder takes about 0.5 to 3 s"},
    {"RecordStore", "Database", TSettingType::Text, "", 0, 0, "empty, `postgresql://...`, `odbc:...` (or a string starting with `DRIVER=` or `DSN=`)",
        "where the record store lives (see \"The record store\"); empty: `Client.sqlite` in the data folder"},
    {"RecordStore", "TimeoutSeconds", TSettingType::Integer, "3", 1, 300, "",
        "the time budget of one request's store work (see \"When the store is slow, gone, or shared\")"},
};
// clang-format on

namespace settings_detail {

constexpr char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

constexpr bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// A decimal number ("-1440", "8886"); false when the text is none.
constexpr bool ParseDecimal(std::string_view text, long long& value)
{
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (i == text.size())
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

// Every numeric default is a number inside its range, a flag's range is 0..1,
// a port's 1..65535, and no key is named twice.
constexpr bool SchemaIsSound()
{
    for (size_t i = 0; i < std::size(kSettingsSchema); ++i) {
        const TSettingKey& k = kSettingsSchema[i];
        if (k.Type == TSettingType::Integer || k.Type == TSettingType::Port || k.Type == TSettingType::Flag) {
            long long d = 0;
            if (!ParseDecimal(k.Default, d) || d < k.Min || d > k.Max || k.Min > k.Max)
                return false;
        }
        if (k.Type == TSettingType::Flag && (k.Min != 0 || k.Max != 1))
            return false;
        if (k.Type == TSettingType::Port && (k.Min != 1 || k.Max != 65535))
            return false;
        for (size_t j = 0; j < i; ++j)
            if (SameName(kSettingsSchema[j].Section, k.Section) && SameName(kSettingsSchema[j].Key, k.Key))
                return false;
    }
    return true;
}

static_assert(SchemaIsSound(), "a row of kSettingsSchema contradicts itself or repeats a key");

} // namespace settings_detail

// The row of a key, found when the program is compiled: a key the table lacks
// does not compile.
consteval const TSettingKey& SettingKey(std::string_view section, std::string_view key)
{
    for (const TSettingKey& k : kSettingsSchema)
        if (k.Section == section && k.Key == key)
            return k;
    throw "no such key in kSettingsSchema";
}

// The default of an Integer, Port or Flag key as a number.
constexpr int SettingDefault(const TSettingKey& key)
{
    long long value = 0;
    settings_detail::ParseDecimal(key.Default, value);
    return int(value);
}

} // namespace dk
