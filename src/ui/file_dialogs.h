#pragma once
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QFileDialog;
class QWidget;

// Every file dialog of the program, built so that it never opens a file to show it: Qt's file
// dialog guesses each listed file's type by reading its first bytes, and a descriptor of a store
// file opened and closed beside SQLite drops the program's locks on it. Here the dialog is Qt's
// own (the platform's would read them in the program too), types and icons come from the name
// alone, and the store's files (by device and inode, whatever their name) are not listed.
namespace FileDialogs {
// A dialog in `directory` with `filter`; the caller shows it. The title is cut for display.
QFileDialog* make(QWidget* parent, const QString& title, const QString& directory, const QString& filter);
// Lets the user choose one existing file; nothing when cancelled.
QCoro::Task<std::optional<QString>> pickOne(QWidget* parent, QString filter, QString directory);
// Lets the user choose where to save, starting at `startPath`; "" when cancelled.
QCoro::Task<QString> saveFileName(QWidget* parent, QString title, QString startPath, QString filter);
} // namespace FileDialogs
