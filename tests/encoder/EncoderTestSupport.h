#pragma once
// Helpers of the encoder tests: where the simulator library is, and a
// simulator state folder of the test's own.
#include "platform/Platform.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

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

} // namespace dktest
