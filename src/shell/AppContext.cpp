#include "shell/AppContext.h"

#include "encoder/Option.h"
#include "records/DoorlockRecordManager.h"
#include "shell/InstallSettings.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"

#include <QDir>

namespace dk {

TAppContext::TAppContext(QString dataDir, const Clock& clock)
    : DataDir(std::move(dataDir))
    , WallClock(clock)
{
}

TAppContext::~TAppContext() = default;

QString TAppContext::OptionFileName() const
{
    return QDir(DataDir).filePath(QStringLiteral("Option.ini"));
}

std::unique_ptr<TAppContext> TAppContext::Create(const QString& dataDir, const Clock& clock,
                                                 const TInstallSettings& install)
{
    auto ctx = std::make_unique<TAppContext>(dataDir, clock);
    ctx->DoorlockOption = std::make_unique<TOption>(ctx->OptionFileName(), install.InitialLockPassword);
    ctx->DoorlockOption->Load();
    ctx->LogFile = std::make_unique<TLogFile>(TLogFile::DailyFileName(dataDir, clock), clock);
    ctx->SysOption = std::make_unique<TSysOption>(ctx->OptionFileName(), install.InitialAdminPassword);
    ctx->SysOption->Load();
    // A store that cannot be opened is logged; start-up goes on.
    ctx->RecordManager = std::make_unique<TDoorlockRecordManager>(
        TRecordStoreSettings::Load(ctx->OptionFileName(), dataDir), *ctx->LogFile);
    return ctx;
}

} // namespace dk
