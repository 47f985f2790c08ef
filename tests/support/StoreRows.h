#pragma once
// Reading back what the record store wrote to an SQLite file, on a connection
// of the calling thread.
#include <QList>
#include <QString>
#include <QVariantList>

namespace dktest {

// The rows of a statement run on the SQLite file, each a list of its columns.
// Fails the test when the file cannot be opened or the statement fails.
QList<QVariantList> StoreRows(const QString& sqliteFile, const QString& sql);

} // namespace dktest
