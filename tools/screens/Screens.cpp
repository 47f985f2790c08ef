// DKScreens OUTDIR: shows the main window and each dialog of the program with
// sample data and saves each as a PNG in OUTDIR. Run it on a real display
// server (scripts/screens runs it under Xvfb) so the fonts are the system's.
#include "app/Startup.h"
#include "admin/AboutForm.h"
#include "admin/ChangePasswordForm.h"
#include "admin/CheckPasswordForm.h"
#include "core/Clock.h"
#include "encoder/DoorlockTestForm.h"
#include "encoder/Option.h"
#include "encoder/OptionForm.h"
#include "shell/AppContext.h"
#include "shell/BaseDoorlock.h"
#include "shell/InstallSettings.h"
#include "app/MainForm.h"
#include "shell/SysOption.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// The window as it looks on screen, once painted.
bool Save(QWidget& widget, const QString& fileName)
{
    widget.show();
    widget.raise();
    widget.activateWindow();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    const bool saved = widget.grab().save(fileName, "PNG");
    std::printf("%s %s (%dx%d)\n", saved ? "saved" : "FAILED", qPrintable(fileName), widget.width(), widget.height());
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

    bool ok = true;
    dk::TMainForm main(*ctx, nullptr); // listens nowhere: the window shows its start line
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

    dk::TAboutForm about(ctx->InterfaceKind, &main);
    ok &= Save(about, out.filePath(QStringLiteral("about.png")));

    QMessageBox wrong(QMessageBox::Critical, QStringLiteral(u"提示"), QStringLiteral(u"密码错误 ！"), QMessageBox::Ok, &main);
    ok &= Save(wrong, out.filePath(QStringLiteral("wrong-password.png")));

    main.hide();
    return ok ? 0 : 1;
}
