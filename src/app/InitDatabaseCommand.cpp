#include "app/InitDatabaseCommand.h"

#include "core/IniFileException.h"
#include "core/PrintLine.h"
#include "records/RecordStore.h"
#include "records/RecordStoreSettings.h"
#include "shell/AppContext.h"

#include <cstdio>

namespace dk {
namespace {

const QString kFailed = QStringLiteral(u"init-database 失败：");

} // namespace

int RunInitDatabase(const QString& dataDir)
{
    TRecordStoreSettings settings;
    try {
        settings = TRecordStoreSettings::Load(OptionFileNameIn(dataDir), dataDir);
    } catch (const EIniFileException& e) { // Option.ini cannot be read
        PrintLine(stderr, kFailed + QString::fromUtf8(e.what()));
        return 1;
    }
    const TInitDatabaseResult result = InitDatabase(settings);
    for (qsizetype i = 0; i < result.Messages.size(); ++i) {
        const bool failure = !result.Ok && i == result.Messages.size() - 1;
        std::FILE* out = failure ? stderr : stdout;
        PrintLine(out, (failure ? kFailed : QString()) + result.Messages[i]);
    }
    std::fflush(stdout);
    return result.Ok ? 0 : 1;
}

} // namespace dk
