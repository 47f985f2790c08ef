#pragma once
// Qt's own texts in Chinese: the standard buttons of message boxes and dialogs,
// the context menus of text fields, Qt's own file dialog and Qt's own
// messages (with the few texts Qt's translations lack supplied here). The
// translations are built into the program, so the
// program reads the same whatever the system's language and whatever Qt
// translations the machine has installed.
//
// Main thread, once, after the application object exists and before any window.
class QCoreApplication;

namespace dk {

// Installs Qt's Chinese translations on app; the translator is owned by app.
// Returns false (and installs nothing) when the built-in translations cannot
// be read, which only a broken build can cause.
bool InstallQtChineseTranslations(QCoreApplication& app);

} // namespace dk
