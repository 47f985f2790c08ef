#include "app/Startup.h"

#include "encoder/Option.h"
#include "records/DoorlockRecordManager.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/LogFile.h"
#include "shell/SysOption.h"

namespace dk {
namespace {

template <typename Options>
Options Loaded(Options options)
{
    options.Load();
    return options;
}

// The objects, built in start-up order.
struct TProcessObjects {
    TProcessObjects(const QString& dataDir, const Clock& clock, const TInstallSettings& install)
        : DoorlockOption(Loaded(TOption(OptionFileNameIn(dataDir), install.InitialLockPassword)))
        , LogFile(TLogFile::InFolder{dataDir}, clock)
        , SysOption(Loaded(TSysOption(OptionFileNameIn(dataDir), install.InitialAdminPassword)))
        , RecordManager(TRecordStoreSettings::Load(OptionFileNameIn(dataDir), dataDir), LogFile)
    {
        LogFile.SetDailyLimit(qint64(SysOption.LogMaxMegabytesPerDay) * 1024 * 1024);
    }

    TOption DoorlockOption;
    TLogFile LogFile;
    TSysOption SysOption;
    // Uses LogFile, so declared after it.
    TDoorlockRecordManager RecordManager;
};

// The objects first (a base is built before the context that refers to them
// and freed after it), then the context.
class TOwningContext final : private TProcessObjects, public TAppContext {
public:
    TOwningContext(const QString& dataDir, const Clock& clock, const TInstallSettings& install)
        : TProcessObjects(dataDir, clock, install)
        , TAppContext(dataDir, clock, TProcessObjects::DoorlockOption, TProcessObjects::LogFile,
              TProcessObjects::SysOption, TProcessObjects::RecordManager)
    {
    }
};

} // namespace

std::unique_ptr<TAppContext> CreateAppContext(
    const QString& dataDir, const Clock& clock, const TInstallSettings& install)
{
    return std::make_unique<TOwningContext>(dataDir, clock, install);
}

} // namespace dk
