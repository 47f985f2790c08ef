#include "app/StatusReport.h"

#include "app/StatusFile.h"
#include "core/DataFolderLock.h"
#include "core/PrintLine.h"
#include "core/SystemClock.h"
#include "gui/StatusPanel.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace dk {
namespace {

constexpr qint64 kStaleSecs = 60; // older than this: the program does not run its loop

} // namespace

TStatusReport ReportStatus(const QString& dataDir, const Clock& clock)
{
    TStatusReport report;
    QStringList& lines = report.Lines;
    const QString folder = QDir::toNativeSeparators(dataDir);
    const TDataFolderHolder holder = DataFolderHolder(dataDir);
    if (!holder.Held) {
        lines << QStringLiteral("未在服务：没有程序在数据文件夹 %1 上运行").arg(folder);
        return report;
    }
    const QString running = QStringLiteral("程序在运行（进程号 %1）").arg(holder.ProcessId);
    QFile file(StatusFileIn(dataDir));
    TStatusRecord record;
    const bool read = file.open(QIODevice::ReadOnly);
    const bool parsed = read && ParseStatus(file.read(qint64(64) * 1024), record);
    if (parsed && holder.ProcessId != 0 && record.ProcessId != holder.ProcessId) {
        // Written by an earlier run: this one has not listened yet.
        lines << running + QStringLiteral("，尚未开始监听");
        return report;
    }
    if (!parsed) {
        report.Health = THealth::Faulty;
        lines << running
                + (read ? QStringLiteral("，但状态文件 %1 无法识别").arg(QDir::toNativeSeparators(file.fileName()))
                        : QStringLiteral("，但无法读取状态文件 %1：%2")
                              .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        return report;
    }
    const TRunStatus& s = record.Status;
    const TStatusTexts texts = StatusTexts(s);
    lines << running;
    lines << texts.Server;
    if (!s.Server.Listening || !s.Server.Stopping.isEmpty()) {
        if (!s.Server.StopReason.isEmpty())
            lines << s.Server.StopReason;
        return report;
    }
    if (!texts.Encoder.isEmpty())
        lines << texts.Encoder;
    lines << texts.Store;
    if (s.Store.RecordsWaiting >= 0)
        lines << QStringLiteral("本地暂存中等待保存到记录库的记录：%1 条").arg(s.Store.RecordsWaiting);
    if (!texts.Requests.isEmpty())
        lines << texts.Requests;

    QStringList faults;
    if (s.Encoder.State == TEncoderStatus::TState::Failed || s.Encoder.State == TEncoderStatus::TState::Unresponsive)
        faults << QStringLiteral("发卡器：%1").arg(s.Encoder.Message);
    if (s.Store.State == TStoreStatus::TState::Failing)
        faults << QStringLiteral("记录库：%1").arg(s.Store.Message);
    if (const qint64 age = clock.Now().toSecsSinceEpoch() - record.Updated; age > kStaleSecs)
        faults << QStringLiteral("状态文件已 %1 秒没有更新，程序可能没有响应").arg(age);
    report.Health = faults.isEmpty() ? THealth::Healthy : THealth::Faulty;
    lines << (faults.isEmpty() ? QStringLiteral("状态：正常") : QStringLiteral("状态：有故障：") + faults.join(u'；'));
    return report;
}

int RunStatusCommand(const QString& dataDir)
{
    const TStatusReport report = ReportStatus(dataDir, SystemClock::Instance());
    for (const QString& line : report.Lines)
        PrintLine(stdout, line);
    std::fflush(stdout);
    return int(report.Health);
}

} // namespace dk
