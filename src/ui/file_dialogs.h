#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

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

// What a web page's file input asks for.
enum class Choice { OneFile, SeveralFiles, Folder, SaveAs };
// Shown at once and waited for, as a web page waits for its file input's answer: the files or the
// folder chosen, none when cancelled. A file that reaches one of the store's, or a folder holding
// one anywhere inside it, is left out: the page would have the program read it. `accepted` are the
// types as the page names them (".png", "image/*", "image/png"); `suggested`, a name to save as.
QStringList chooseNow(QWidget* parent, Choice choice, const QStringList& accepted, const QString& suggested);
// The name patterns of such types, from the names alone; none for "any file". Types that are no
// known type nor a plain suffix are left out, and so are patterns past a few dozen.
QStringList namePatterns(const QStringList& accepted);
// Whether a file or folder the user chose may be handed on: no file of the store is reached by
// it, nor by anything inside it (links followed); false, with the reason, otherwise.
bool mayHandOn(const QString& path, QString* reason = nullptr);
} // namespace FileDialogs
