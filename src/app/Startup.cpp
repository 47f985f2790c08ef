#include "app/Startup.h"

#include "encoder/Option.h"
#include "platform/StandardOutput.h"
#include "records/DoorlockRecordManager.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/LineOutput.h"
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

// Copies the log to standard output as LogToStandardOutput says, before
// anything else is logged: the system journal stamps its lines itself. A
// reader of standard output that does not keep up never stalls the log.
bool CopyLog(std::unique_ptr<TLineOutput>& output, TLogFile& log, const TSysOption& options, TShellKind shell)
{
    const bool copied
        = options.LogToStandardOutput == 1 || (options.LogToStandardOutput == -1 && shell == TShellKind::Headless);
    if (copied) {
        output = std::make_unique<TLineOutput>(platform::WriteStandardOutput);
        log.SetCopy([out = output.get()](std::string_view line) { out->Push(line); },
            !platform::StandardOutputIsSystemJournal());
    }
    return copied;
}

// The objects, built in start-up order.
struct TProcessObjects {
    TProcessObjects(const QString& dataDir, const Clock& clock, const TInstallSettings& install, TShellKind shell)
        : DoorlockOption(Loaded(TOption(OptionFileNameIn(dataDir), install.InitialLockPassword)))
        , LogFile(TLogFile::InFolder{dataDir}, clock)
        , SysOption(Loaded(TSysOption(OptionFileNameIn(dataDir), install.InitialAdminPassword)))
        , LogCopiedBeforeTheStore(CopyLog(LogOutput, LogFile, SysOption, shell))
        , RecordManager(TRecordStoreSettings::Load(OptionFileNameIn(dataDir), dataDir), LogFile)
    {
        LogFile.SetDailyLimit(qint64(SysOption.LogMaxMegabytesPerDay) * 1024 * 1024);
    }

    // Outlives the log, which writes to it.
    std::unique_ptr<TLineOutput> LogOutput;
    TOption DoorlockOption;
    TLogFile LogFile;
    TSysOption SysOption;
    bool LogCopiedBeforeTheStore;
    // Uses LogFile, so declared after it.
    TDoorlockRecordManager RecordManager;
};

// The objects first (a base is built before the context that refers to them
// and freed after it), then the context.
class TOwningContext final : private TProcessObjects, public TAppContext {
public:
    TOwningContext(const QString& dataDir, const Clock& clock, const TInstallSettings& install, TShellKind shell)
        : TProcessObjects(dataDir, clock, install, shell)
        , TAppContext(dataDir, clock, TProcessObjects::DoorlockOption, TProcessObjects::LogFile,
              TProcessObjects::SysOption, TProcessObjects::RecordManager)
    {
    }
};

} // namespace

std::unique_ptr<TAppContext> CreateAppContext(
    const QString& dataDir, const Clock& clock, const TInstallSettings& install, TShellKind shell)
{
    return std::make_unique<TOwningContext>(dataDir, clock, install, shell);
}

} // namespace dk
