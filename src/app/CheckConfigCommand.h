#pragma once
// "DKMFDLLDoorlock --check-config [--data-dir DIR]": says what a start would
// do with the settings, from the checks the start itself runs
// (SettingsCheck.h), and whether the encoder library loads: one line per
// problem ("Option.ini:12: 错误: ..." or "... 警告: ..."), then where a start
// would listen. For the administrator who edits Option.ini by hand.
#include <QString>

namespace dk {

struct TSettingsCheck;

// The encoder library loaded as the start loads it (in the encoder host,
// unless EncoderHost=0): a warning in check when it cannot be.
void CheckEncoderLibrary(TSettingsCheck& check);

// Prints the check's lines on standard output, then a line saying that all is
// well, that a start would be refused, or where a start would listen; returns
// the exit status: 1 when there is an error, 0 otherwise.
int RunCheckConfig(TSettingsCheck check);

} // namespace dk
