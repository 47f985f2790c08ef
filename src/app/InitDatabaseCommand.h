#pragma once
// "DKMFDLLDoorlock --init-database": creates what is missing of the record
// store that the data folder's Option.ini names, says what it did on
// standard output (a failure on standard error) and gives the exit status.
#include <QString>

namespace dk {

int RunInitDatabase(const QString& dataDir);

} // namespace dk
