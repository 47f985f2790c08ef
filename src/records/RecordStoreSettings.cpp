/*
 * Turns the configured database text into the connection settings of one back end, and describes
 * them for people. Load reads the option file and hands the text to Parse, which lets
 * ParseDatabase choose the back end and then adds the journal's path. Text that fits no back end
 * is not thrown as an error: it comes back as kind Invalid with the reason in Error, which
 * Describe shows. No connection is opened here.
 */
#include "records/RecordStoreSettings.h"

#include "core/CodePage.h"
#include "core/IniFile.h"
#include "shell/SettingsFile.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace dk {
namespace {

// libpq parameters added unless the URL sets them. A connection the store
// abandoned (it overran a request's time budget) still waits inside libpq: the
// connect time-out, the keep-alive probes and the TCP user time-out bound how
// long a server that stopped answering can hold it.
const char* const kDefaultPgOptions[][2] = {
    {"connect_timeout", "10"},
    {"keepalives", "1"},
    {"keepalives_idle", "10"},
    {"keepalives_interval", "5"},
    {"keepalives_count", "3"},
    {"tcp_user_timeout", "20000"},
};

TRecordStoreSettings Invalid(const QString& why)
{
    TRecordStoreSettings s;
    s.Kind = TRecordStoreSettings::TKind::Invalid;
    s.Error = why;
    return s;
}

TRecordStoreSettings ParsePostgreSql(const QString& setting)
{
    const QUrl url(setting, QUrl::StrictMode);
    if (!url.isValid())
        return Invalid(QStringLiteral(u"Option.ini 的 [RecordStore] Database 不是有效的 PostgreSQL URL"));
    TRecordStoreSettings s;
    s.Kind = TRecordStoreSettings::TKind::PostgreSQL;
    s.DriverName = QStringLiteral("QPSQL");
    s.HostName = url.host(QUrl::FullyDecoded);
    // -1 stands for a URL without a port; Describe leaves the port out then.
    s.Port = url.port(-1);
    s.UserName = url.userName(QUrl::FullyDecoded);
    s.Password = url.password(QUrl::FullyDecoded);
    QString path = url.path(QUrl::FullyDecoded);
    // The URL path begins with the slash that separates it from the host, which is not part of the
    // database name.
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    s.DatabaseName = path;

    QStringList options;
    QStringList keys;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items) {
        // Options travel as key=value pairs joined by semicolons, which Qt's driver turns into
        // spaces for libpq, so a value containing either would break into a second parameter. The
        // message quotes the key but not the value.
        if (key.isEmpty() || key.contains(u' ') || value.contains(u' ') || value.contains(u';'))
            return Invalid(QStringLiteral(u"Option.ini 的 [RecordStore] Database：不能使用的参数“%1”").arg(key));
        keys << key;
        options << key + u'=' + value;
    }
    // A default is added just where the URL did not name that key: with ?connect_timeout=3 the
    // list starts with connect_timeout=3 and gains the other five defaults. Keys are compared
    // case-sensitively.
    for (const auto& [key, value] : kDefaultPgOptions)
        if (!keys.contains(QLatin1String(key)))
            options << QLatin1String(key) + u'=' + QLatin1String(value);
    s.ConnectOptions = options.join(u';');
    return s;
}

// The order of the alternatives matters: a complete braced value is tried first, then an unclosed
// one, then plain text up to the next semicolon. DSN=hotel;PWD={a;b}}c};UID=x becomes
// DSN=hotel;PWD=***;UID=x, whereas the plain form alone would stop after "a" and leave the rest
// readable.
QString MaskOdbcPassword(QString text)
{
    // A braced value ends at a lone "}" ("}}" stands for one "}" inside it);
    // one that never ends is masked to the end of the text.
    static const QRegularExpression pwd(
        QStringLiteral("\\b(PWD|Password)\\s*=\\s*(\\{(?:[^}]|\\}\\})*\\}(?!\\})|\\{.*|[^;]*)"),
        QRegularExpression::CaseInsensitiveOption);
    return text.replace(pwd, QStringLiteral("\\1=***"));
}

} // namespace

// The journal's path is set whatever the kind, Invalid included, and lies in the data folder even
// when the store is on a server.
TRecordStoreSettings TRecordStoreSettings::Parse(const QString& rawSetting, const QString& dataDir)
{
    TRecordStoreSettings s = ParseDatabase(rawSetting, dataDir);
    s.JournalFile = QDir(dataDir).absoluteFilePath(QStringLiteral("RecordJournal.sqlite"));
    return s;
}

// An empty or blank setting means the local SQLite file. Otherwise the prefix decides, ignoring
// case.
TRecordStoreSettings TRecordStoreSettings::ParseDatabase(const QString& rawSetting, const QString& dataDir)
{
    const QString setting = rawSetting.trimmed();
    if (setting.isEmpty()) {
        TRecordStoreSettings s;
        s.Kind = TKind::SQLite;
        s.DriverName = QStringLiteral("QSQLITE");
        s.DatabaseName = QDir(dataDir).absoluteFilePath(QStringLiteral("Client.sqlite"));
        return s;
    }
    if (setting.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || setting.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive))
        return ParsePostgreSql(setting);

    QString odbc;
    if (setting.startsWith(QLatin1String("odbc:"), Qt::CaseInsensitive))
        odbc = setting.mid(5).trimmed();
    else if (setting.startsWith(QLatin1String("DRIVER="), Qt::CaseInsensitive)
        || setting.startsWith(QLatin1String("DSN="), Qt::CaseInsensitive))
        odbc = setting;
    // Still empty when no prefix matched or when nothing follows "odbc:"; both end as Invalid
    // below. "odbc:DSN=hotel" arrives here as "DSN=hotel".
    if (!odbc.isEmpty()) {
        TRecordStoreSettings s;
        s.Kind = TKind::ODBC;
        s.DriverName = QStringLiteral("QODBC");
        s.DatabaseName = odbc;
        return s;
    }
    // The value itself is not repeated: it may hold a password.
    return Invalid(QStringLiteral(u"Option.ini 的 [RecordStore] Database 既不是空的，也不是 postgresql:// URL "
                                  u"或 ODBC 连接字符串"));
}

// Parse does not set the time-out, so settings made by Parse alone keep the struct's default.
TRecordStoreSettings TRecordStoreSettings::Load(const QString& optionFileName, const QString& dataDir)
{
    const TSettingsFile settings = TSettingsFile::Read(optionFileName);
    TRecordStoreSettings s = Parse(FromAnsi(settings.Text(SettingKey("RecordStore", "Database"))), dataDir);
    s.TimeoutSeconds = settings.Integer(SettingKey("RecordStore", "TimeoutSeconds"));
    return s;
}

// The PostgreSQL text names server, database and user but not the password, and an ODBC string is
// masked first.
QString TRecordStoreSettings::Describe() const
{
    switch (Kind) {
    case TKind::SQLite: return QStringLiteral(u"SQLite 数据库 %1").arg(QDir::toNativeSeparators(DatabaseName));
    case TKind::PostgreSQL: {
        QString where = HostName.isEmpty() ? QStringLiteral(u"本机服务器") : HostName;
        if (Port >= 0)
            where += u':' + QString::number(Port);
        // Both values go in with one arg call, so a database name containing "%2" is shown as it
        // is.
        QString text = QStringLiteral(u"%2 上的 PostgreSQL 数据库“%1”").arg(DatabaseName, where);
        if (!UserName.isEmpty())
            text += QStringLiteral(u"，用户“%1”").arg(UserName);
        return text;
    }
    case TKind::ODBC: return QStringLiteral(u"ODBC 数据源 %1").arg(MaskOdbcPassword(DatabaseName));
    case TKind::Invalid: break;
    }
    return QStringLiteral(u"没有记录库（%1）").arg(Error);
}

} // namespace dk
