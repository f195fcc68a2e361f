/*
 * Reads and writes whole files by path while keeping both operations off the files of the
 * program's store. A read holds the file without opening it for data, checks its identity, type
 * and size, lets the judge decide on the path really reached, then opens that held file and copies
 * it up to the limit. A write holds the target folder, checks the name against the store, fills a
 * temporary file beside the target and renames it into place. Files are told apart by device and
 * inode, not by path.
 */
#include "core/file_gate.h"

#include "core/directory_path.h"
#include "core/store_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileGate {
namespace {
std::function<void(Step)>& stepHook() {
    static std::function<void(Step)> hook;
    return hook;
}

// Lets a hook act between two checks. The steps come in the order Named, Held, Judged, Opened, and
// a refusal leaves the later ones unannounced.
void step(Step s) {
    if (const auto& hook = stepHook())
        hook(s);
}

// Returns false so that a bool function can refuse in one statement; a null reason just drops the
// text.
bool refuse(QString* reason, const QString& why) {
    if (reason)
        *reason = why;
    return false;
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Closes on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    // Copying is barred because two owners would close the same number twice, and the second close
    // could hit a descriptor opened since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (_fd >= 0)
            ::close(_fd);
    }
    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    // Opening or reading this link goes by the descriptor, not by the name first used, so it works
    // only while the descriptor is open.
    QByteArray procPath() const { return "/proc/self/fd/" + QByteArray::number(_fd); }

private:
    int _fd;
};

// Inode numbers repeat between file systems, so the device must match too. A hard link under
// another name still counts as the same file.
bool same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The store of the data folder: its folder and the files it has now, looked at by name with
// stat(), which opens nothing. Without a data folder there is no store to reach.
struct Store {
    bool folderKnown = false;
    struct stat folder {};
    std::vector<struct stat> files;

    static Store now() {
        Store s;
        QString dir;
        try {
            // Raises when the platform has no such directory; the snapshot then stays empty and
            // both questions below answer no. The call may also create the folder.
            dir = DirectoryPath::getApplicationDocumentsDirectoryPath();
        } catch (...) {
            return s;
        }
        s.folderKnown = ::stat(QFile::encodeName(dir).constData(), &s.folder) == 0;
        const QString base = QDir(dir).filePath(StoreFiles::fileName);
        for (const QString& suffix : StoreFiles::suffixes) {
            struct stat st {};
            if (::stat(QFile::encodeName(base + suffix).constData(), &st) == 0)
                s.files.push_back(st);
        }
        return s;
    }
    bool holds(const struct stat& st) const {
        for (const struct stat& file : files)
            if (same(file, st))
                return true;
        return false;
    }
    // One of the store's names in the store's own folder, whether the file is there yet or not
    // (a "-journal" made there would be taken for the store's).
    bool ownName(const struct stat& dir, const QString& name) const {
        // The folder is compared by identity, so another spelling of its path or a link to it is
        // still recognised.
        if (!folderKnown || !same(folder, dir))
            return false;
        for (const QString& suffix : StoreFiles::suffixes)
            if (name == StoreFiles::fileName + suffix)
                return true;
        return false;
    }
};

QString reachedPath(const Descriptor& fd) {
    char buffer[4096];
    const ssize_t n = ::readlink(fd.procPath().constData(), buffer, sizeof buffer - 1);
    // readlink() adds no terminating zero, so the length comes from its result; a failure gives an
    // empty text.
    return n > 0 ? QFile::decodeName(QByteArray(buffer, n)) : QString();
}
} // namespace

void setStepHook(std::function<void(Step)> hook) {
    stepHook() = std::move(hook);
}

// An empty file gives an empty array, while nothing is returned only on refusal or failure.
// Without a judge the reached path is not asked for.
std::optional<QByteArray> read(const QString& path, qint64 maxBytes, QString* reason, const Judge& judge) {
    if (path.isEmpty()) {
        refuse(reason, QStringLiteral("no file named"));
        return std::nullopt;
    }
    step(Step::Named);
    // O_PATH reads nothing, does not wait on a FIFO, and its close leaves every lock of the
    // process alone. A link as the last name is held itself, and refused below.
    const Descriptor held(::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid()) {
        refuse(reason, QStringLiteral("cannot read %1: %2").arg(path, systemError()));
        return std::nullopt;
    }
    step(Step::Held);
    struct stat st {};
    if (::fstat(held.get(), &st) != 0) {
        refuse(reason, QStringLiteral("cannot read %1: %2").arg(path, systemError()));
        return std::nullopt;
    }
    // Must come before the real open below: closing an ordinary descriptor of a file drops the
    // POSIX record locks the process has on it, even those taken through another descriptor.
    if (Store::now().holds(st)) {
        refuse(reason, QStringLiteral("a file of the program's store: ") + path);
        return std::nullopt;
    }
    // A link held by the open above has its own file type, so it is refused here along with
    // folders, FIFOs and devices.
    if (!S_ISREG(st.st_mode)) {
        refuse(reason, QStringLiteral("not a regular file: ") + path);
        return std::nullopt;
    }
    if (st.st_size > maxBytes) {
        refuse(reason, QStringLiteral("larger than %1 bytes: %2").arg(maxBytes).arg(path));
        return std::nullopt;
    }
    if (judge) {
        const QString reached = reachedPath(held);
        if (reached.isEmpty()) {
            refuse(reason, QStringLiteral("cannot tell which file %1 is").arg(path));
            return std::nullopt;
        }
        // The judge fills in the reason itself when it says no.
        if (!judge(reached, reason))
            return std::nullopt;
    }
    step(Step::Judged);
    // The same file, whatever its name leads to by now.
    const Descriptor fd(::open(held.procPath().constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) {
        refuse(reason, QStringLiteral("cannot read %1: %2").arg(path, systemError()));
        return std::nullopt;
    }
    if (!same(opened, st)) {
        refuse(reason, QStringLiteral("the file changed while it was opened: ") + path);
        return std::nullopt;
    }
    step(Step::Opened);
    QByteArray bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            refuse(reason, QStringLiteral("cannot read %1: %2").arg(path, systemError()));
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(chunk, n);
        // The file may have grown since its size was checked, so the limit is applied again to
        // what was read. With a limit of 100000, a first full chunk of 65536 passes and a second
        // makes 131072, which is refused.
        if (bytes.size() > maxBytes) {
            refuse(reason, QStringLiteral("larger than %1 bytes: %2").arg(maxBytes).arg(path));
            return std::nullopt;
        }
    }
    return bytes;
}

bool write(const QString& path, QByteArrayView bytes, QString* reason) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    // A path ending in a slash has an empty file name and is refused here too.
    if (path.isEmpty() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return refuse(reason, QStringLiteral("no file named: ") + path);
    step(Step::Named);
    // The later steps work relative to this held folder, so the checks, the temporary file and the
    // rename concern one folder even if its path comes to lead elsewhere.
    const Descriptor folder(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat dir {};
    if (!folder.valid() || ::fstat(folder.get(), &dir) != 0)
        return refuse(reason, QStringLiteral("Cannot write %1: %2").arg(path, systemError()));
    step(Step::Held);
    const QByteArray entry = QFile::encodeName(name);
    const Store store = Store::now();
    if (store.ownName(dir, name) || StoreFiles::reaches(path))
        return refuse(reason, QStringLiteral("Cannot write %1: a file of the program's store").arg(path));
    // A link in the name's place would only be replaced, but whoever planted it meant the store:
    // said, and left as it is.
    struct stat there {};
    // The first look is at the entry itself, which catches a hard link to a store file; the second
    // follows a link to its target. A name that does not exist yet fails both looks and passes.
    if ((::fstatat(folder.get(), entry.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         store.holds(there)) ||
        (::fstatat(folder.get(), entry.constData(), &there, 0) == 0 && store.holds(there)))
        return refuse(reason,
                      QStringLiteral("Cannot write %1: it leads to a file of the program's store").arg(path));
    step(Step::Judged);
    QByteArray aside;
    int fd = -1;
    // Only a name already taken is tried again, with a new random part and at most 8 times;
    // another error ends the loop at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // At most 1 + 64 + 1 + 12 = 78 bytes, so a long target name does not push this one past
        // the usual 255-byte limit. Being in the same folder keeps the rename within one file
        // system.
        aside = "." + entry.left(64) + "." + QUuid::createUuid().toByteArray(QUuid::Id128).left(12);
        fd = ::openat(folder.get(), aside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return refuse(reason, QStringLiteral("Cannot write %1: %2").arg(path, systemError()));
    // The reason arrives as finished text, made before close and unlink can change errno.
    const auto giveUp = [&](const QString& why) {
        ::close(fd);
        ::unlinkat(folder.get(), aside.constData(), 0);
        return refuse(reason, QStringLiteral("Cannot write %1: %2").arg(path, why));
    };
    // One call may take only part: if 4096 of 10000 bytes are taken, the next starts at 4096 with
    // 5904 left. Empty input skips the loop and makes an empty file.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return giveUp(n < 0 ? systemError() : QStringLiteral("nothing written"));
        done += n;
    }
    // The content is synced before the rename, so the target name is not moved to a file whose
    // data has yet to reach the disk.
    if (::fsync(fd) != 0)
        return giveUp(systemError());
    // Here the step means that the temporary file is complete and synced, while the target name is
    // still as it was.
    step(Step::Opened);
    if (::close(fd) != 0) {
        fd = -1;
        ::unlinkat(folder.get(), aside.constData(), 0);
        return refuse(reason, QStringLiteral("Cannot write %1: %2").arg(path, systemError()));
    }
    // The name now names the new file; whatever it named before (a link included) is untouched.
    if (::renameat(folder.get(), aside.constData(), folder.get(), entry.constData()) != 0) {
        // Taken before the unlink, which could replace errno with its own error.
        const QString why = systemError();
        ::unlinkat(folder.get(), aside.constData(), 0);
        return refuse(reason, QStringLiteral("Cannot write %1: %2").arg(path, why));
    }
    return true;
}
} // namespace FileGate
