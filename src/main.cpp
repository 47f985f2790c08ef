// DKMFDLLDoorlock: the door-lock card interface between the hotel's PMS and the
// lock vendor's card encoder.
#include "core/Clock.h"
#include "encoder/DKMFDLLDoorlock.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/LogFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("DKMFDLLDoorlock"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Hotel door-lock card interface"));
    parser.addHelpOption();
    const QCommandLineOption dataDirOption(QStringLiteral("data-dir"),
                                           QStringLiteral("Folder of Option.ini, the daily logs and the database "
                                                          "(default: the executable's folder)."),
                                           QStringLiteral("DIR"));
    parser.addOption(dataDirOption);
    parser.process(app);

    const QString dataDir = parser.isSet(dataDirOption) ? QDir(parser.value(dataDirOption)).absolutePath()
                                                        : QCoreApplication::applicationDirPath();
    const auto ctx = dk::TAppContext::Create(dataDir, dk::SystemClock::Instance(),
                                             dk::TInstallSettings::Load(dk::TInstallSettings::DefaultFileName()));
    std::printf("DKMFDLLDoorlock: data in %s, log %s\n", qPrintable(QDir::toNativeSeparators(dataDir)),
                qPrintable(QDir::toNativeSeparators(ctx->LogFile->FileName())));

    // The encoder driver: opened once (the outcome shows only in the log),
    // handed to the shell, closed after the main window has closed.
    const auto doorlock = dk::CreateMFDLLDoorlock(*ctx);
    doorlock->OpenPort();
    ctx->Doorlock = doorlock.get();
    // The shell (ShowInterface) runs here with ctx->Doorlock.
    ctx->Doorlock = nullptr;
    doorlock->ClosePort();
    return 0;
}
