// DKScreens OUTDIR: shows the main window and each dialog of the program with
// sample data and saves each as a PNG in OUTDIR, with the frame and caption
// the window manager gives it. Run it on a real display server with a window
// manager (take-screens.sh runs it under Xvfb with openbox).
#include "app/Startup.h"
#include "admin/AboutForm.h"
#include "admin/ChangePasswordForm.h"
#include "admin/CheckPasswordForm.h"
#include "admin/HistoryForm.h"
#include "core/ManualClock.h"
#include "core/CodePage.h"
#include "core/DateTime.h"
#include "core/QtTranslations.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordStore.h"
#include "encoderui/DoorlockTestForm.h"
#include "encoder/Option.h"
#include "encoderui/OptionForm.h"
#include "shell/AppContext.h"
#include "shell/BaseDoorlock.h"
#include "shell/InstallSettings.h"
#include "app/MainForm.h"
#include "app/MessageHandlers.h"
#include "shell/SysOption.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// The window as it looks on screen, frame and caption included, once the
// window manager has framed it and it is painted.
bool Save(QWidget& widget, const QString& fileName)
{
    widget.show();
    widget.raise();
    widget.activateWindow();
    for (int i = 0; i < 100; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    const QRect frame = widget.frameGeometry();
    const QPixmap shot = widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const bool saved = shot.save(fileName, "PNG");
    std::printf("%s %s (%dx%d)\n", saved ? "saved" : "FAILED", qPrintable(fileName), shot.width(), shot.height());
    widget.hide();
    return saved;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("DKScreens %s\n", DK_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    dk::InstallQtChineseTranslations(app);
    if (argc != 2) {
        std::fprintf(stderr, "usage: DKScreens OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    QTemporaryDir data;
    dk::ManualClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 30)));
    const auto ctx = dk::CreateAppContext(data.path(), clock, dk::TInstallSettings{"admin", "lock"});
    ctx->InterfaceKind = 1;
    dk::TBaseDoorlock encoder;
    ctx->Doorlock = &encoder;
    ctx->DoorlockOption.PortName = "USB";
    ctx->DoorlockOption.SoftPath = "C:\\Program Files\\Daskor\\Lock";

    // A few issued cards for the history.
    dk::InitDatabase(ctx->RecordManager.Settings());
    const struct {
        const char16_t* room;
        const char16_t* guest;
        bool copy;
        int minutes;
    } cards[] = {{u"010203", u"张三", false, 0}, {u"010203", u"张三", true, 5}, {u"010518", u"李四", false, 42},
        {u"020101", u"王小明", false, 95}, {u"010203", u"赵六", false, 1440}};
    // Each through the journal, as the program stores an issued card.
    qint64 cardNo = 439041101;
    for (const auto& c : cards) {
        dk::TIssueEntry entry;
        entry.SaveRecord = true;
        entry.RoomNo = dk::ToAnsi(QString::fromUtf16(c.room));
        entry.GuestName = dk::ToAnsi(QString::fromUtf16(c.guest));
        entry.IsCopy = c.copy;
        entry.Stamp = entry.CheckInTime
            = dk::DateTimeFromQDateTime(QDateTime(QDate(2024, 4, 29), QTime(9, 0)).addSecs(qint64(60) * c.minutes));
        entry.CheckOutTime = entry.Stamp + 2;
        if (!ctx->RecordManager.BeginIssue(entry))
            return 1;
        ctx->RecordManager.CompleteIssue(entry, true, cardNo++, entry.Stamp);
        ctx->RecordManager.AwaitDelivery(entry, ctx->RecordManager.Budget());
    }

    bool ok = true;
    // The real server on the default port, so that the status bar shows it listening.
    ctx->SysOption.DoorlockPortNo = 8886;
    const auto server = dk::CreateInterfaceServer(*ctx);
    dk::TMainForm main(*ctx, server.get());
    ok &= Save(main, out.filePath(QStringLiteral("main-window.png")));
    main.show();

    dk::TCheckPasswordForm prompt(ctx->SysOption, &main);
    prompt.edtPswd->setText(QStringLiteral("secret"));
    ok &= Save(prompt, out.filePath(QStringLiteral("password-prompt.png")));

    dk::TChangePasswordForm change(ctx->SysOption, &main);
    ok &= Save(change, out.filePath(QStringLiteral("change-password.png")));

    dk::TOptionForm options(ctx->DoorlockOption, &main);
    ok &= Save(options, out.filePath(QStringLiteral("encoder-options.png")));

    dk::TDoorlockTestForm test(*ctx, &main);
    ok &= Save(test, out.filePath(QStringLiteral("encoder-test.png")));

    dk::THistoryForm history(ctx->RecordManager, clock, &main);
    history.RoomNoEdit->setText(QStringLiteral("0203"));
    history.Search();
    ok &= Save(history, out.filePath(QStringLiteral("history.png")));

    dk::TAboutForm about(ctx->InterfaceKind, &main);
    ok &= Save(about, out.filePath(QStringLiteral("about.png")));

    QMessageBox wrong(
        QMessageBox::Critical, QStringLiteral(u"提示"), QStringLiteral(u"密码错误 ！"), QMessageBox::Ok, &main);
    ok &= Save(wrong, out.filePath(QStringLiteral("wrong-password.png")));

    main.hide();
    return ok ? 0 : 1;
}
