#include "police/PoliceTest.h"

#include "core/CodePage.h"
#include "police/BasePolice.h"
#include "police/PoliceMessageHandler.h"
#include "shell/AppContext.h"
#include "gui/DialogSupport.h"
#include "gui/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

#include <mutex>

namespace dk {

QString PoliceTestText(TAppContext& ctx)
{
    // The guest stays valid only until the device's next call: read it under the lock.
    std::lock_guard device(ctx.DeviceLock);
    const TGuest* guest = ctx.PoliceDevice->GetGuest();
    return guest ? FromAnsi(GuestToXml(*guest)) : QString();
}

void ShowPoliceTest(QWidget* parent, TAppContext& ctx)
{
    if (!ctx.PoliceDevice)
        return;
    GuardedHandler(parent, [&] {
        const QString text = PoliceTestText(ctx);
        QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, parent);
        box.exec();
    });
}

} // namespace dk
