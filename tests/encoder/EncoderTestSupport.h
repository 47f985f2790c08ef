#pragma once
// Helpers of the encoder tests: where the simulator library is, a simulator
// state folder of the test's own, and the driver fixture both bindings share.
#include "core/DateTime.h"
#include "core/ManualClock.h"
#include "encoder/DKMFDLLDoorlock.h"
#include "encoder/HostedMFDLL.h"
#include "encoder/MFDLL.h"
#include "encoder/Option.h"
#include "platform/Platform.h"
#include "shell/LogFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>
#include <ostream>
#include <string>

namespace dktest {

inline QString SimulatorLibrary()
{
    return BinFile(QString::fromStdString(dk::platform::DefaultVendorLibraryFileName()));
}

inline QString SimulatorLibraryWithoutCancleCard()
{
#ifdef _WIN32
    return BinFile(QStringLiteral("MFDLL_WithoutCancleCard.dll"));
#else
    return BinFile(QStringLiteral("libMFDLL_WithoutCancleCard.so"));
#endif
}

// A simulator state folder, made the simulator's through MFDLL_SIM_DIR while
// the object lives.
class SimulatorDir {
public:
    SimulatorDir() { qputenv("MFDLL_SIM_DIR", QFile::encodeName(m_dir.Path())); }
    ~SimulatorDir() { qunsetenv("MFDLL_SIM_DIR"); }
    SimulatorDir(const SimulatorDir&) = delete;
    SimulatorDir& operator=(const SimulatorDir&) = delete;

    QString Path() const { return m_dir.Path(); }
    QString File(const char* name) const { return m_dir.File(QString::fromLatin1(name)); }
    void PutCard(const QByteArray& hex) const { WriteAll(File("card"), hex); }
    void RemoveCard() const { QFile::remove(File("card")); }
    void Force(const QByteArray& lines) const { WriteAll(File("results"), lines); }
    QByteArray Read(const char* name) const { return ReadAll(File(name)); }
    bool Has(const char* name) const { return QFile::exists(File(name)); }

private:
    TempDir m_dir;
};

// Where the vendor library runs: in the program's process, or in the encoder host.
enum class Binding { InProcess, Hosted };

inline std::string BindingName(const ::testing::TestParamInfo<Binding>& info)
{
    return info.param == Binding::Hosted ? "Hosted" : "InProcess";
}

// Test lists name the binding, not its bytes.
inline void PrintTo(Binding binding, std::ostream* os)
{
    *os << (binding == Binding::Hosted ? "hosted" : "in process");
}

// The real driver against the real simulator library on one binding, each
// test with its own data folder (Option.ini, log) and simulator state folder.
// The simulator records calls that overlapped; every test ends without one.
// Public: tables of cases reach the fixture through a reference.
class DriverFixture : public ::testing::Test {
public:
    // budgetSeconds: each call's budget in the encoder host.
    DriverFixture(Binding binding, int budgetSeconds)
        : m_binding(binding)
        , m_budgetSeconds(budgetSeconds)
    {
    }

    TempDir data;
    SimulatorDir sim;
    dk::ManualClock clock{At(2024, 5, 1, 12, 0, 0)};
    dk::TLogFile log{data.File(QStringLiteral("test.LOG")), clock};
    dk::TOption option{data.File(QStringLiteral("Option.ini")), "73920584"};
    std::unique_ptr<dk::TDKMFDLLDoorlock> driver;

    // The log's entries since the last ClearLog (the file stays: Windows
    // deletes no file the program holds open).
    QStringList LogEntries() const { return dktest::LogEntries(log.FileName()).mid(m_logFrom); }
    void ClearLog() { m_logFrom += LogEntries().size(); }

    const dk::TDateTime begin = dk::DateTimeFromQDateTime(At(2024, 5, 1, 13, 45, 30));
    const dk::TDateTime end = dk::DateTimeFromQDateTime(At(2024, 5, 3, 14, 45, 30));

    void SetUp() override
    {
        option.Load();
        driver = MakeDriver();
    }
    void TearDown() override { EXPECT_FALSE(sim.Has("overlaps")) << sim.Read("overlaps").constData(); }

    // A driver on the fixture's binding, the library and (hosted) the host given.
    std::unique_ptr<dk::TDKMFDLLDoorlock> MakeDriver(
        const QString& library = SimulatorLibrary(), const QString& host = dk::THostedMFDLL::DefaultHostFile())
    {
        std::unique_ptr<dk::IEncoderLibrary> binding;
        if (m_binding == Binding::Hosted)
            binding = std::make_unique<dk::THostedMFDLL>(host, library, m_budgetSeconds, log);
        else
            binding = std::make_unique<dk::TMFDLL>(library);
        return std::make_unique<dk::TDKMFDLLDoorlock>(option, log, std::move(binding));
    }
    bool Write(qint64& cardNo)
    {
        return driver->WriteCard("R1", "1", "2", "203", "Guest", begin, begin, end, end, false, cardNo);
    }

private:
    qsizetype m_logFrom = 0;
    Binding m_binding;
    int m_budgetSeconds;
};

} // namespace dktest
