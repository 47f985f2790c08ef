/*
 * Binds the shared objects into one context and builds the option file's path, which code without
 * a context can also get.
 */
#include "shell/AppContext.h"

#include <QDir>

namespace dk {

// Only dataDir is kept by value; the objects passed by reference must outlive the context.
TAppContext::TAppContext(QString dataDir, const Clock& clock, TOption& doorlockOption, TLogFile& logFile,
    TSysOption& sysOption, TDoorlockRecordManager& recordManager)
    : DataDir(std::move(dataDir))
    , WallClock(clock)
    , DoorlockOption(doorlockOption)
    , LogFile(logFile)
    , SysOption(sysOption)
    , RecordManager(recordManager)
{
}

TAppContext::~TAppContext() = default;

QString TAppContext::OptionFileName() const
{
    return OptionFileNameIn(DataDir);
}

QString OptionFileNameIn(const QString& dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("Option.ini"));
}

} // namespace dk
