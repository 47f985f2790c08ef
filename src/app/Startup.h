#pragma once
// The start-up that owns the process-wide objects: it builds them in start-up
// order (encoder options, the daily log named from the clock's today, system
// options, the record store), then the context that refers to them. Freeing
// the result frees them in reverse order.
#include <QString>

#include <memory>

namespace dk {

class Clock;
struct TAppContext;
struct TInstallSettings;

// How the program shows itself: the window, or the headless shell (whose
// log is copied to standard output unless LogToStandardOutput says no).
enum class TShellKind { Window, Headless };

// A store that cannot be opened is logged; start-up goes on. The settings are
// taken as they are: the program checks them first (app/SettingsCheck.h).
// Raises EIniFileException when a settings file cannot be read. The clock
// must outlive the result.
std::unique_ptr<TAppContext> CreateAppContext(
    const QString& dataDir, const Clock& clock, const TInstallSettings& install, TShellKind shell = TShellKind::Window);

} // namespace dk
