#pragma once
// Who may read the files the program creates. The daily log, the record store,
// the journal and the settings the program writes hold guests' names and
// secrets: they are created readable and writable by the program's own user
// and readable by its group only (on POSIX 0640 for files, 0750 for folders;
// on Windows the data folder's access list, which new files inherit, decides).
namespace dk::platform {

// From now on, files and folders this process creates get no rights for
// others. Process-wide; call once at start, before any file is created.
void RestrictNewFiles();

} // namespace dk::platform
