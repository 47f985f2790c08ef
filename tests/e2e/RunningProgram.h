#pragma once
// The real program, DKMFDLLDoorlock --headless, in a data folder of its own
// with a prepared SQLite record store, on a free loopback port, driving the
// encoder simulator in a folder of its own, as an installation with initial
// passwords of its own (ProgramFolder). Talked to over real TCP.
#include "support/ProgramFolder.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace dktest {

class RunningProgram {
public:
    RunningProgram();
    // Stops the program if it still runs.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Writes Option.ini (the port, then optionLines, a whole "[Section]\r\n..."
    // text), prepares the record store with --init-database, puts a card on the
    // simulated encoder and starts the program; returns once it listens.
    // Fails the test (fatally) when any step fails.
    void Start(const QByteArray& optionLines);
    // The same, the program started through a wrapper command (the wrapper's
    // words, then the program and its arguments).
    void StartVia(const QByteArray& optionLines, const QStringList& wrapper);
    // Before Start: the program starts with this limit on open files, soft and
    // hard (POSIX; false where a child's limit cannot be set).
    bool LimitOpenFiles(quint64 count);
    // Before Start: the program opens its window (on the display of the
    // environment) instead of running headless.
    void ShowWindow() { m_window = true; }
    // Before Start (POSIX, as root): the data and simulator folders, with what
    // the test puts there, belong to this user and group; root then starts
    // the program on them.
    void GiveFoldersTo(int uid, int gid)
    {
        m_ownerId = uid;
        m_groupId = gid;
    }
    // Asks the program to stop (SIGTERM on POSIX) and waits for it.
    void Stop();
    // Waits for the program to end by itself; false when it still runs after msecs.
    bool WaitForEnd(int msecs);
    // The exit code once ended.
    int ExitCode() const { return m_program.exitCode(); }
    bool Running() const { return m_program.state() != QProcess::NotRunning; }
    // Ends the program at once (SIGKILL on POSIX), as a crash or a power cut would.
    void Kill();

    quint16 Port() const { return m_port; }
    QString DataDir() const { return m_data.Path(); }
    // What the program wrote to standard error so far.
    QByteArray StandardError() { return m_stderr += m_program.readAllStandardError(); }
    qint64 ProcessId() const { return m_program.processId(); }

    // Sends the UTF-8 request and a NUL on a new connection; everything received
    // until the program closed it (the answer with its NUL, or nothing).
    QByteArray Send(const QByteArray& utf8Request) const;

    // The simulator's folder and files.
    QString SimFile(const char* name) const { return m_sim.File(QString::fromLatin1(name)); }
    void PutCard(const QByteArray& hex) const { WriteAll(SimFile("card"), hex); }
    void RemoveCard() const;
    void Force(const QByteArray& resultLines) const { WriteAll(SimFile("results"), resultLines); }
    // The simulator's "written" file, one card data line each.
    QList<QByteArray> Written() const;

    QString StoreFile() const { return m_data.File(QStringLiteral("Client.sqlite")); }
    QString JournalFile() const { return m_data.File(QStringLiteral("RecordJournal.sqlite")); }
    // Every entry of the program's daily logs.
    QStringList Log() const;
    // The entries from the first request on (start-up's own entries left out).
    QStringList RequestLog() const;

private:
    ProgramFolder m_installation;
    TempDir m_data;
    TempDir m_sim;
    QProcess m_program;
    quint16 m_port = 0;
    QByteArray m_stderr;
    bool m_window = false;
    int m_ownerId = -1, m_groupId = -1; // -1: the folders stay the test's
};

// An IssueCard request with its eleven children.
struct IssueRequest {
    QByteArray RegisterId = "R001";
    QByteArray Building = "00", Floor = "01", Room = "01";
    QByteArray Guest = "Zhang";
    QByteArray InDate = "2008-05-01", InTime = "14:00:00";
    // A stay that ends after today, so that a card beginning now (room stamps
    // on) is one that can open the door.
    QByteArray OutDate = "2098-05-03", OutTime = "12:00:00";
    QByteArray Copy = "0";
    QByteArray Xml() const;
};

} // namespace dktest
