#pragma once
// The main window's Test action for interface kind 2. Main thread only.
#include <QString>

class QWidget;

namespace dk {

struct TAppContext;

// The text the Test action shows: the <Guest> element of the police device's
// current guest (not wrapped, not logged), or the empty text when it has no
// guest. Raises EConvertError when the guest's GenderID is not an integer.
// ctx.PoliceDevice must be set; it is asked under ctx.DeviceLock.
QString PoliceTestText(TAppContext& ctx);

// The Test action for kind 2: when ctx.PoliceDevice is set, shows
// PoliceTestText in a plain message box (no icon, the application's title, an
// OK button) over parent, which may be null; an error is shown in the
// standard error box instead. Does nothing without a police device.
void ShowPoliceTest(QWidget* parent, TAppContext& ctx);

} // namespace dk
