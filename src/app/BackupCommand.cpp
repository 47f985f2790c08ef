/*
 * Copies a data folder's files into an empty folder with a manifest of sizes and hashes, and puts
 * them back from there. BackupDataFolder gets the journal by opening it under the folder lock or
 * by exchanging files with the running program, then copies the store, and writes the manifest
 * last. TBackupFolder removes what was written unless the manifest was saved. RestoreDataFolder
 * checks the listed files before it takes the lock, and writes all new files before it renames the
 * first. AnswerBackupRequest is the running program's end of the exchange.
 */
#include "app/BackupCommand.h"

#include "core/DataFolderLock.h"
#include "core/IniFileException.h"
#include "core/PrintLine.h"
#include "core/Status.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordJournal.h"
#include "records/RecordStore.h"
#include "records/RecordStoreSettings.h"
#include "shell/AppContext.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QThread>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace dk {
namespace {

const QString kManifest = QStringLiteral("DKMFDLLDoorlock.backup");
const QString kOptionFile = QStringLiteral("Option.ini");
const QString kKeyFile = QStringLiteral("machine.key");
const QString kJournalFile = QStringLiteral("RecordJournal.sqlite");
const QString kStoreFile = QStringLiteral("Client.sqlite");
// The exchange with a running program, in its data folder.
const QString kRequestFile = QStringLiteral("DKMFDLLDoorlock.backup-request");
const QString kAnswerFile = QStringLiteral("DKMFDLLDoorlock.backup-answer");
const QString kCopyFile = QStringLiteral("DKMFDLLDoorlock.journal-copy");
// The form QUuid::Id128 gives: 32 lowercase hexadecimal digits, no braces or dashes. The nonce is
// echoed into the answer, so a request with any other text in its place is dropped.
const QRegularExpression kNonce(QStringLiteral("^[0-9a-f]{32}$"));

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// "Key=Value" lines; a key given twice keeps its last value, except File.
QHash<QByteArray, QByteArray> ReadValues(const QByteArray& text, QList<QByteArray>* files = nullptr)
{
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray& line : text.split('\n')) {
        // Only the first '=' splits the line: "A=b=c" gives the key "A" and the value "b=c". A
        // line without one (-1) or with an empty key (0) is skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        // A manifest has one File line per file, and the hash would keep just the last, so they
        // are gathered in order in files. Without that list, File is a key like the others.
        if (files && line.left(eq) == "File")
            files->append(line.mid(eq + 1));
        else
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// Writes bytes as the save file's whole new content.
TStatus SaveWhole(QSaveFile& file, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and renames it on commit, so whoever polls for the
    // request or the answer finds either no new file or a whole one. When any of the three steps
    // fails, the old content stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return Failure(QStringLiteral("无法写入 %1：%2").arg(Native(file.fileName()), file.errorString()));
    return {};
}

// Copies from into the open save file in blocks.
TStatus CopyContent(const QString& from, QSaveFile& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return Failure(QStringLiteral("无法读取 %1：%2").arg(Native(from), in.errorString()));
    // Blocks of 1 MiB keep a large store out of memory: a file of 2.5 MiB takes two full blocks
    // and one of half a MiB.
    while (!in.atEnd()) {
        const QByteArray block = in.read(1 << 20);
        // An empty block is an error only when the file reports one; otherwise it is just the end
        // of the file.
        if (block.isEmpty() && in.error() != QFileDevice::NoError)
            return Failure(QStringLiteral("无法读取 %1：%2").arg(Native(from), in.errorString()));
        // Nothing is committed here. The caller does that, so a failed copy leaves the target as
        // it was once the save file is destroyed.
        if (to.write(block) != block.size())
            return Failure(QStringLiteral("无法写入 %1：%2").arg(Native(to.fileName()), to.errorString()));
    }
    return {};
}

// Copies from into a new file to, written whole or not at all.
TStatus CopyFile(const QString& from, const QString& to)
{
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        return Failure(QStringLiteral("无法写入 %1：%2").arg(Native(to), out.errorString()));
    if (TStatus copied = CopyContent(from, out); !copied.Ok())
        return copied;
    if (!out.commit())
        return Failure(QStringLiteral("无法写入 %1：%2").arg(Native(to), out.errorString()));
    return {};
}

// A file of a backup as its manifest names it.
struct TBackupFile {
    QString Name;
    qint64 Size = -1;
    QByteArray Sha256; // hexadecimal
};

// Gives the bare file name, size and hash, or nothing when the file cannot be opened or read to
// its end. Backup and restore both use it, so the manifest's values and the ones checked against
// it are made the same way.
std::optional<TBackupFile> Describe(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return TBackupFile{QFileInfo(fileName).fileName(), file.size(), hash.result().toHex()};
}

// The record store's settings for dataDir, from optionFile.
TExpected<TRecordStoreSettings> StoreSettings(const QString& optionFile, const QString& dataDir)
{
    try {
        // A faulty ini file is reported by exception and a bad Database value by the kind Invalid;
        // both become a Failure here, so callers never get settings of kind Invalid.
        TRecordStoreSettings settings = TRecordStoreSettings::Load(optionFile, dataDir);
        if (settings.Kind != TRecordStoreSettings::TKind::Invalid)
            return settings;
        return Failure(QStringLiteral("%1 的 [RecordStore] Database 无效：%2").arg(Native(optionFile), settings.Error));
    } catch (const EIniFileException& e) {
        return Failure(QString::fromUtf8(e.what()));
    }
}

// The SQLite store copied by SQLite itself (a snapshot, what the write-ahead
// log holds included) to the new file target.
TStatus CopyStore(const TRecordStoreSettings& settings, const QString& target)
{
    // Checked first because opening a missing SQLite file for writing can create an empty one, and
    // the backup would then hold a store without records.
    if (!QFileInfo::exists(settings.DatabaseName))
        return Failure(QStringLiteral("记录库文件 %1 不存在（新的数据文件夹先运行 --init-database）")
                           .arg(Native(settings.DatabaseName)));
    // Qt finds connections by name, and adding one under a name in use replaces it; the random
    // part keeps this one apart from the program's others.
    const QString name = QStringLiteral("backup-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    bool ok = false;
    QString error;
    {
        QSqlDatabase db = AddRecordStoreConnection(settings, name);
        if (const TStatus opened = OpenRecordStoreConnection(db, settings); opened.Ok()) {
            QSqlQuery q(db);
            // SQLite takes the target of "vacuum into" as an expression, so the path can be bound
            // and needs no quoting. The target must not exist yet or must be empty, which the
            // empty backup folder ensures.
            ok = q.prepare(QStringLiteral("vacuum into :File"));
            q.bindValue(QStringLiteral(":File"), target);
            ok = ok && q.exec();
            if (!ok)
                error = QStringLiteral("无法复制记录库 %1：%2")
                            .arg(Native(settings.DatabaseName), RecordStoreErrorText(q.lastError()));
        } else {
            error = QStringLiteral("无法打开记录库 %1：%2").arg(Native(settings.DatabaseName), opened.Message());
        }
        db.close();
    }
    // Must stay outside the block above: Qt wants every QSqlDatabase and QSqlQuery of a connection
    // gone before the connection is removed.
    QSqlDatabase::removeDatabase(name);
    if (!ok)
        return Failure(error);
    return {};
}

// Moves a file to another folder (perhaps another file system): copied, then removed.
TStatus MoveOut(const QString& from, const QString& to)
{
    TStatus moved = CopyFile(from, to);
    // Removed even when the copy failed, so that no copy of the journal stays behind in the data
    // folder; the caller still gets the failure.
    QFile::remove(from);
    return moved;
}

// The journal copy asked of the program holding the folder (process id
// holder), moved to target. Whether a copy was made: not when that program
// has no journal open (then the file has no entry left to deliver).
TExpected<bool> AskRunningProgram(
    const QString& dataDir, qint64 holder, std::chrono::milliseconds wait, const QString& target)
{
    const QDir folder(dataDir);
    const QString nonce = QUuid::createUuid().toString(QUuid::Id128);
    // An answer left by an earlier exchange goes before the new request is placed. Removing it
    // afterwards could delete the answer just given.
    QFile::remove(folder.filePath(kAnswerFile));
    QSaveFile request(folder.filePath(kRequestFile));
    if (TStatus asked = SaveWhole(request, "Nonce=" + nonce.toLatin1() + '\n'); !asked.Ok())
        return Failure(asked.Message());
    // The process number is named only when it is known, that is, above 0.
    const QString program
        = holder > 0 ? QStringLiteral("运行中的程序（进程号 %1）").arg(holder) : QStringLiteral("运行中的程序");
    QHash<QByteArray, QByteArray> answer;
    // The steady clock keeps the wait at its length when the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        QFile file(folder.filePath(kAnswerFile));
        if (file.open(QIODevice::ReadOnly)) {
            answer = ReadValues(file.read(qint64(64) * 1024));
            // An answer with another nonce belongs to another request; it is passed over and the
            // polling goes on.
            if (answer.value("Nonce") == nonce.toLatin1())
                break;
        }
        // Gives up early when nobody holds the folder any more, since then no one is left to
        // answer.
        if (std::chrono::steady_clock::now() >= deadline || !DataFolderHolder(dataDir).Held) {
            // The request is withdrawn, or a program that comes to it later would write a journal
            // copy nobody collects.
            QFile::remove(folder.filePath(kRequestFile));
            return Failure(QStringLiteral("%1 在 %2 秒内没有回应备份请求（它可能正在启动、在等待端口或没有响应），"
                                          "本地发卡日志无法复制")
                               .arg(program)
                               .arg(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        }
        // With the usual wait of ten seconds the answer is looked for about a hundred times, while
        // the running program looks for requests once a second.
        QThread::msleep(100);
    }
    QFile::remove(folder.filePath(kAnswerFile));
    // A failed copy may still have left part of a file, so it is removed before the program's own
    // message is passed on.
    if (answer.contains("Error")) {
        QFile::remove(folder.filePath(kCopyFile));
        return Failure(
            QStringLiteral("%1 无法复制本地发卡日志：%2").arg(program, QString::fromUtf8(answer.value("Error"))));
    }
    // "None" means the running program has no journal open. That is a success without a file, and
    // the backup goes on with the store.
    if (answer.value("Journal") != "Copied")
        return false;
    if (TStatus moved = MoveOut(folder.filePath(kCopyFile), target); !moved.Ok())
        return Failure(moved.Message());
    return true;
}

// The journal copied while this process holds the folder: opened here.
// Whether there was one to copy.
TExpected<bool> CopyJournalHere(const TRecordStoreSettings& settings, const QString& target)
{
    // A folder without a journal is no failure: false tells the caller to leave it out of the
    // manifest.
    if (!QFileInfo::exists(settings.JournalFile))
        return false;
    TRecordJournal journal(settings.JournalFile);
    TStatus copied = journal.Open(false);
    if (copied.Ok())
        copied = journal.WriteCopy(target);
    if (!copied.Ok())
        return Failure(
            QStringLiteral("无法复制本地发卡日志 %1：%2").arg(Native(settings.JournalFile), copied.Message()));
    return true;
}

// The backup's files written so far, removed again when it fails.
class TBackupFolder {
public:
    explicit TBackupFolder(const QString& path)
        : m_dir(path)
    {
    }
    ~TBackupFolder()
    {
        // Set only by a written manifest, so each early return in BackupDataFolder cleans up
        // without code of its own.
        if (m_done)
            return;
        for (const QString& name : m_written)
            m_dir.remove(name);
        // Only a folder made by Prepare is removed, and only when empty, as rmdir refuses others.
        // A folder that was there before stays.
        if (m_created)
            m_dir.rmdir(m_dir.absolutePath());
    }
    TBackupFolder(const TBackupFolder&) = delete;
    TBackupFolder& operator=(const TBackupFolder&) = delete;

    // An empty folder, created when missing, that this process can write.
    TStatus Prepare()
    {
        const QString path = Native(m_dir.absolutePath());
        if (QFileInfo info(m_dir.absolutePath()); info.exists() && !info.isDir())
            return Failure(QStringLiteral("%1 不是文件夹").arg(path));
        if (m_dir.exists()) {
            // Hidden and system files count too. With an empty folder at the start, the names
            // removed after a failure can only be files of this backup.
            if (!m_dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                return Failure(QStringLiteral("备份文件夹 %1 不是空的：请指定一个新的或空的文件夹").arg(path));
        } else if (!(m_created = m_dir.mkpath(QStringLiteral(".")))) {
            return Failure(QStringLiteral("无法创建备份文件夹 %1").arg(path));
        }
        // Creating a file shows whether the folder can be written before any long copying starts.
        // The probe deletes itself at the end of this method, so it is not part of the backup.
        QTemporaryFile probe(m_dir.filePath(QStringLiteral("probe-XXXXXX")));
        if (!probe.open())
            return Failure(QStringLiteral("无法写入备份文件夹 %1：%2").arg(path, probe.errorString()));
        return {};
    }
    QString File(const QString& name)
    {
        // The name is noted before the file is written, so a half-written one is removed as well.
        // A noted file that was never made does no harm to the removal.
        m_written << name;
        return m_dir.filePath(name);
    }
    // Notes the file in the manifest; fails when it cannot be read back.
    TStatus Add(const QString& name)
    {
        // Reads the copy in the backup folder, not the source, so the manifest describes what was
        // really written there.
        const std::optional<TBackupFile> file = Describe(m_dir.filePath(name));
        if (!file)
            return Failure(QStringLiteral("无法读取备份中的 %1").arg(Native(m_dir.filePath(name))));
        m_files.push_back(*file);
        return {};
    }
    TStatus WriteManifest(const QString& dataDir)
    {
        QByteArray text = "Program=DKMFDLLDoorlock\nVersion=" DK_VERSION "\nCreated="
            + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\nDataDir=" + Native(dataDir).toUtf8()
            + '\n';
        // One line per file, its fields parted by tabs: an Option.ini of 812 bytes gives
        // "File=Option.ini", a tab, "812", a tab and 64 hexadecimal digits.
        for (const TBackupFile& f : m_files)
            text += "File=" + f.Name.toUtf8() + '\t' + QByteArray::number(f.Size) + '\t' + f.Sha256 + '\n';
        QSaveFile manifest(File(kManifest));
        TStatus written = SaveWhole(manifest, text);
        // From here the destructor keeps the files; a manifest that could not be written leaves
        // this false and the whole backup is removed.
        m_done = written.Ok();
        return written;
    }
    const std::vector<TBackupFile>& Files() const { return m_files; }

private:
    QDir m_dir;
    QStringList m_written;
    std::vector<TBackupFile> m_files;
    bool m_created = false;
    bool m_done = false;
};

int Print(const TExpected<QStringList>& result, const char* what)
{
    if (result.Ok())
        for (const QString& line : result.Value())
            PrintLine(stdout, line);
    // Flushed before anything goes to standard error, so that the two streams keep their order
    // where they share a console.
    std::fflush(stdout);
    if (!result.Ok())
        PrintLine(stderr, QString::fromUtf8(what) + QStringLiteral("失败：") + result.Message());
    return result.Ok() ? 0 : 1;
}

// The files a manifest may name, and where each goes in the data folder.
bool KnownBackupFile(const QString& name)
{
    // Whole names are compared, so an entry with a folder part such as "sub/Option.ini" matches
    // none, and a restore reads and writes nothing beyond these four files.
    return name == kOptionFile || name == kKeyFile || name == kJournalFile || name == kStoreFile;
}

} // namespace

TExpected<QStringList> BackupDataFolder(
    const QString& dataDir, const QString& backupDir, std::chrono::milliseconds answerWait)
{
    if (!QFileInfo(dataDir).isDir())
        return Failure(QStringLiteral("数据文件夹 %1 不存在").arg(Native(dataDir)));
    const QString optionFile = OptionFileNameIn(dataDir);
    // Loaded before the backup folder is touched: with unusable settings no folder is created.
    const TExpected<TRecordStoreSettings> loaded = StoreSettings(optionFile, dataDir);
    if (!loaded.Ok())
        return Failure(loaded.Message());
    const TRecordStoreSettings& settings = loaded.Value();
    TBackupFolder backup(backupDir);
    if (TStatus prepared = backup.Prepare(); !prepared.Ok())
        return Failure(prepared.Message());

    QStringList lines;
    // The journal first, then the store: an issue delivered in between is in
    // both (the delivery skips it then), none is in neither.
    TDataFolderLock lock;
    bool journalCopied = false;
    // Getting the lock means no other program has the journal open, so it is opened here, and the
    // lock stays held until this function returns. Otherwise the holder is asked for a copy. When
    // the lock fails and nobody holds it, the cause is another one and its message is returned.
    if (const TStatus taken = lock.Take(dataDir); taken.Ok()) {
        const TExpected<bool> copied = CopyJournalHere(settings, backup.File(kJournalFile));
        if (!copied.Ok())
            return Failure(copied.Message());
        journalCopied = copied.Value();
    } else if (const TDataFolderHolder holder = DataFolderHolder(dataDir); holder.Held) {
        const TExpected<bool> copied
            = AskRunningProgram(dataDir, holder.ProcessId, answerWait, backup.File(kJournalFile));
        if (!copied.Ok())
            return Failure(copied.Message());
        journalCopied = copied.Value();
    } else {
        return Failure(taken.Message());
    }
    // Without a journal there is no file to describe, and Add would fail on it.
    if (journalCopied)
        if (TStatus added = backup.Add(kJournalFile); !added.Ok())
            return Failure(added.Message());

    switch (settings.Kind) {
    case TRecordStoreSettings::TKind::SQLite:
        if (TStatus copied = CopyStore(settings, backup.File(kStoreFile)); !copied.Ok())
            return Failure(copied.Message());
        if (TStatus added = backup.Add(kStoreFile); !added.Ok())
            return Failure(added.Message());
        break;
    // A server's store is no failure: the journal and settings are still backed up, and the line
    // tells the user what remains to be done.
    case TRecordStoreSettings::TKind::PostgreSQL:
        lines << QStringLiteral("记录库是 %1，不在本备份中：请用 pg_dump 备份它（见 README 的“备份与恢复”）")
                     .arg(settings.Describe());
        break;
    case TRecordStoreSettings::TKind::ODBC:
        lines << QStringLiteral("记录库是 %1，不在本备份中：请用该数据库自己的工具备份它").arg(settings.Describe());
        break;
    // Not reached, since StoreSettings has already refused such settings.
    case TRecordStoreSettings::TKind::Invalid: break;
    }

    for (const QString& name : {kOptionFile, kKeyFile}) {
        const QString source = QDir(dataDir).filePath(name);
        // A missing file is left out of the manifest, and a restore then leaves the data folder's
        // own file of that name alone.
        if (!QFileInfo::exists(source))
            continue;
        if (TStatus copied = CopyFile(source, backup.File(name)); !copied.Ok())
            return Failure(copied.Message());
        if (TStatus added = backup.Add(name); !added.Ok())
            return Failure(added.Message());
    }
    // Must come after every Add: the manifest lists only the files noted by then, and its success
    // is what keeps the backup.
    if (TStatus written = backup.WriteManifest(dataDir); !written.Ok())
        return Failure(written.Message());
    for (const TBackupFile& f : backup.Files())
        lines << QStringLiteral("已备份 %1（%2 字节）").arg(f.Name).arg(f.Size);
    lines << QStringLiteral("备份完成：%1").arg(Native(QDir(backupDir).absolutePath()));
    return lines;
}

TExpected<QStringList> RestoreDataFolder(const QString& dataDir, const QString& backupDir)
{
    const QDir backup(backupDir);
    const QString where = Native(backup.absolutePath());
    if (!QFileInfo(backupDir).isDir())
        return Failure(QStringLiteral("备份文件夹 %1 不存在").arg(where));

    // The whole backup is checked before anything is touched.
    QFile manifestFile(backup.filePath(kManifest));
    if (!manifestFile.open(QIODevice::ReadOnly))
        return Failure(
            QStringLiteral("%1 不是完整的备份：没有 %2（备份没有完成，或不是本程序的备份）").arg(where, kManifest));
    QList<QByteArray> listed;
    const QHash<QByteArray, QByteArray> manifest = ReadValues(manifestFile.read(qint64(64) * 1024), &listed);
    // A manifest without File lines is refused too; a restore from it would change nothing and
    // still report success.
    if (manifest.value("Program") != "DKMFDLLDoorlock" || listed.isEmpty())
        return Failure(QStringLiteral("%1 无法识别").arg(Native(manifestFile.fileName())));
    QStringList names;
    for (const QByteArray& line : listed) {
        const QList<QByteArray> fields = line.split('\t');
        const QString name = QString::fromUtf8(fields.value(0));
        // The count is checked before fields[1] and fields[2] are used, as a line with fewer than
        // two tabs does not have them.
        if (fields.size() != 3 || !KnownBackupFile(name))
            return Failure(
                QStringLiteral("%1 无法识别：%2").arg(Native(manifestFile.fileName()), QString::fromUtf8(line)));
        const std::optional<TBackupFile> found = Describe(backup.filePath(name));
        if (!found)
            return Failure(QStringLiteral("%1 不是完整的备份：缺少 %2").arg(where, name));
        // The size is compared as text in the form WriteManifest gives it, so "812" matches 812
        // bytes but "0812" does not.
        if (QByteArray::number(found->Size) != fields[1] || found->Sha256 != fields[2])
            return Failure(QStringLiteral("%1 不是完整的备份：%2 与清单不符（被改动或没有复制完整）").arg(where, name));
        names << name;
    }

    // Allows a restore to a place that has no data folder yet; an existing one is fine as well. It
    // must exist before the lock in it can be taken.
    if (!QDir().mkpath(dataDir))
        return Failure(QStringLiteral("无法创建数据文件夹 %1").arg(Native(dataDir)));
    // Held for the whole restore: no program starts on half the files.
    TDataFolderLock lock;
    if (const TStatus taken = lock.Take(dataDir); !taken.Ok()) {
        const TDataFolderHolder holder = DataFolderHolder(dataDir);
        if (!holder.Held)
            return Failure(taken.Message());
        return Failure(QStringLiteral("数据文件夹 %1 正由运行中的程序使用（进程号 %2）：请先停止它，再恢复")
                           .arg(Native(dataDir))
                           .arg(holder.ProcessId));
    }

    // Where each file goes: the store where the restored Option.ini puts it.
    const QString optionFile = names.contains(kOptionFile) ? backup.filePath(kOptionFile) : OptionFileNameIn(dataDir);
    // Filled only when the backup holds a journal or a store, the two files whose places depend on
    // the settings. targetOf reads it for these names alone, so a new name placed by settings must
    // be added to the condition below.
    std::optional<TRecordStoreSettings> settings;
    if (names.contains(kStoreFile) || names.contains(kJournalFile)) {
        // The backup's Option.ini is read together with the data folder being restored, as the new
        // file is not in its place yet.
        const TExpected<TRecordStoreSettings> loaded = StoreSettings(optionFile, dataDir);
        if (!loaded.Ok())
            return Failure(loaded.Message());
        settings = loaded.Value();
    }
    const auto targetOf = [&](const QString& name) {
        if (name == kOptionFile)
            return OptionFileNameIn(dataDir);
        if (name == kJournalFile)
            return settings->JournalFile;
        // An empty path means the settings name no SQLite file to put the store in; the loop below
        // then stops before anything is replaced.
        if (name == kStoreFile)
            return settings->Kind == TRecordStoreSettings::TKind::SQLite ? settings->DatabaseName : QString();
        return QDir(dataDir).filePath(name);
    };

    // Each file written beside its place first; any failure leaves every old file.
    std::vector<std::unique_ptr<QSaveFile>> files;
    // Opening a QSaveFile creates a temporary file near the target. On a return from this loop the
    // vector destroys them all uncommitted, which deletes the temporary files and leaves the
    // targets untouched.
    for (const QString& name : names) {
        const QString target = targetOf(name);
        if (target.isEmpty())
            return Failure(
                QStringLiteral("恢复后的 Option.ini 所设的记录库不是 SQLite 文件，备份中的 %1 无处可放").arg(name));
        auto file = std::make_unique<QSaveFile>(target);
        if (!file->open(QIODevice::WriteOnly))
            return Failure(QStringLiteral("无法写入 %1：%2").arg(Native(target), file->errorString()));
        if (TStatus copied = CopyContent(backup.filePath(name), *file); !copied.Ok())
            return Failure(copied.Message());
        files.push_back(std::move(file));
    }
    // Then each renamed over the old one. The side files of an SQLite file go
    // first: a write-ahead log left by the old store would be read into the
    // restored one.
    QStringList sqliteFiles;
    for (const QString& name : {kJournalFile, kStoreFile})
        if (names.contains(name))
            sqliteFiles << targetOf(name);
    QStringList lines;
    // Commits follow the manifest's order. Each rename stands alone, so a failure here can come
    // after earlier files were replaced; the messages therefore list the ones already restored.
    for (const std::unique_ptr<QSaveFile>& file : files) {
        const QString target = file->fileName();
        // Only the two databases have side files: for "x.sqlite" these are "x.sqlite-wal",
        // "x.sqlite-shm" and "x.sqlite-journal". One that is not there is passed over.
        if (sqliteFiles.contains(target))
            for (const char* side : {"-wal", "-shm", "-journal"})
                if (const QString sideFile = target + QLatin1String(side);
                    QFileInfo::exists(sideFile) && !QFile::remove(sideFile))
                    return Failure(QStringLiteral("无法删除旧的 %1，恢复在此中止；已恢复：%2")
                                       .arg(Native(sideFile), lines.join(QStringLiteral("、"))));
        if (!file->commit())
            return Failure(QStringLiteral("无法写入 %1：%2，恢复在此中止；已恢复：%3")
                               .arg(Native(target), file->errorString(), lines.join(QStringLiteral("、"))));
        lines << Native(target);
    }
    // Until now the lines were bare paths, as the failure messages above join them into a list.
    for (QString& line : lines)
        line = QStringLiteral("已恢复 %1").arg(line);
    lines << QStringLiteral("恢复完成：本地发卡日志中的记录在程序下次启动时保存到记录库");
    return lines;
}

int RunBackupCommand(const QString& dataDir, const QString& backupDir)
{
    // Uses the default wait for a running program's answer.
    return Print(BackupDataFolder(dataDir, backupDir), "备份");
}

int RunRestoreCommand(const QString& dataDir, const QString& backupDir)
{
    return Print(RestoreDataFolder(dataDir, backupDir), "恢复");
}

// Called on each status tick, so the usual case, no request file, ends at the failed open.
// Otherwise the request is removed first, then the journal copied, and the answer written last.
void AnswerBackupRequest(const QString& dataDir, TDoorlockRecordManager& records)
{
    const QDir folder(dataDir);
    QFile request(folder.filePath(kRequestFile));
    if (!request.open(QIODevice::ReadOnly))
        return;
    // A request is a single short line, so 4096 bytes are plenty and a larger file is not read
    // whole.
    const QByteArray nonce = ReadValues(request.read(4096)).value("Nonce");
    request.close();
    request.remove(); // answered once, whatever comes of it
    if (!kNonce.match(QString::fromLatin1(nonce)).hasMatch())
        return;
    const QString copy = folder.filePath(kCopyFile);
    QFile::remove(copy); // left by a backup that gave up waiting
    // The reply repeats the nonce, by which the waiting backup knows it as its own. An error text
    // is put on one line, since a line break would end its value in ReadValues.
    QByteArray answer = "Nonce=" + nonce + '\n';
    if (!records.JournalBacklog())
        answer += "Journal=None\n"; // not opened by this run: no entry left to deliver
    else if (const TStatus copied = records.WriteJournalCopy(copy); copied.Ok())
        answer += "Journal=Copied\n";
    else
        answer += "Error=" + copied.Message().simplified().toUtf8() + '\n';
    // Written after the copy is finished: the backup collects the copy as soon as it sees this
    // file.
    QSaveFile file(folder.filePath(kAnswerFile));
    // Not written: the backup that waits for it says it had no answer.
    (void)SaveWhole(file, answer);
}

} // namespace dk
