#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// Which files the capture fields may read for upload: the path in `filePath` or an entry of
// `images` is read only when it names a regular file that the camera or a picker returned, or the
// program derived from one (in this run or an earlier one: the list is kept in the settings).
// Nothing of the program's data directory (the store above all) and nothing under /proc, /sys or
// /dev is read, whatever the list says. Anything else is reported, not read.
namespace CapturePaths {
// The file and image pickers record what they return.
void rememberPicked(const QString& path);
// True when the path may be read; otherwise `reason` tells why.
bool mayRead(const QString& path, QString* reason = nullptr);
// The same rules but the list: for a file the program is handed to work on (a pick being
// compressed), not one it sends.
bool mayOpen(const QString& path, QString* reason = nullptr);
// The bytes of a file that may be read, at most `maxBytes`, judged again by the file the gate holds
// (a name swapped meanwhile for a link to the store is never read); none, with `reason`, otherwise.
std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* reason = nullptr);
// The settings key of the kept list.
inline const QString settingsKey = QStringLiteral("pickedCaptureFiles");
// Tests only: forgets this run's list (the kept one stays).
void forgetPicked();
} // namespace CapturePaths
