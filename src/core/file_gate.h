#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

// The one door through which the program opens a file outside SQLite (a picked picture or
// attachment, a capture, a rotated or compressed copy, an upload, a share, a logo, a system
// reading). A file is judged by the descriptor held, never by the name given: the name is first
// opened with O_PATH, which reads nothing and whose close releases no lock, the file reached is
// checked (device and inode against the store's files, its kind, its size), and only that same
// file is then opened for reading, through /proc/self/fd. A write never opens the file named: it
// goes to a new file made exclusively in the same folder and renamed over the name, so a link in
// its place is replaced, never written through. `scripts/file-opens` fails on any other open.
namespace FileGate {
// Judges the file reached, by its own path as the descriptor names it (links resolved); false,
// with a reason, refuses it.
using Judge = std::function<bool(const QString& reached, QString* reason)>;

// The bytes of the regular file `path` leads to, at most `maxBytes`; none, with `reason`, for a
// file of the store, anything but a regular file (a symbolic link, a FIFO, a device, a folder), a
// larger file, one `judge` refuses, or one that cannot be read. Links among the folders on the way
// are followed.
std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* reason = nullptr,
                               const Judge& judge = {});

// Puts `bytes` in place of `path`, whole or not at all. Refused, with `reason`, when the name is
// one of the store's in its folder or leads (a symbolic or hard link) to a file of the store.
bool write(const QString& path, QByteArrayView bytes, QString* reason = nullptr);

// Tests only: called between the steps of a read and of a write, to change the file meanwhile.
enum class Step { Named, Held, Judged, Opened };
void setStepHook(std::function<void(Step)> hook);
} // namespace FileGate
