#include "webview/report_gate.h"

#include "core/work_queue.h"
#include "webview/report_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLibraryInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <deque>
#include <dirent.h>
#include <functional>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {
using Network = ReportPage::Network;

// What a connection may take before it is relaying: the handshake, one lookup, one connect.
constexpr int kSetUpMs = 20000;
// A SOCKS5 request is a few hundred bytes at most.
constexpr qsizetype kMostHandshake = 600;
// What a connection holds of one direction: read from a side at most this far ahead of what the
// other side's network has taken; past it the side is not read, and TCP holds its sender back.
constexpr qint64 kRelayAhead = 256 * 1024;

std::mutex stateMutex;
ReportGate::Route route;
QStringList decided;

void note(const QString& line) {
    std::lock_guard lock(stateMutex);
    decided << line;
}

QHostAddress routed(const QHostAddress& judged) {
    ReportGate::Route r;
    {
        std::lock_guard lock(stateMutex);
        r = route;
    }
    return r ? r(judged) : judged;
}

// The owner and inode of the loopback TCP socket at `from` connected to `to`, asked of the kernel
// for that one socket (sock_diag): reading the whole table of /proc/net/tcp took seconds on a
// machine holding 100,000 sockets, for every connection. Nothing when the kernel does not say.
struct SocketOwner {
    uid_t uid;
    ino_t inode;
};
std::optional<SocketOwner> socketOwner(const QHostAddress& from, quint16 fromPort, const QHostAddress& to,
                                       quint16 toPort) {
    if (from.protocol() != QAbstractSocket::IPv4Protocol || to.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const timeval patience{1, 0}; // the kernel answers at once; never wait on it for ever
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof(ask);
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = 1;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    ask.request.id.idiag_sport = qToBigEndian(fromPort);
    ask.request.id.idiag_dport = qToBigEndian(toPort);
    ask.request.id.idiag_src[0] = qToBigEndian(from.toIPv4Address());
    ask.request.id.idiag_dst[0] = qToBigEndian(to.toIPv4Address());
    ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &ask, sizeof(ask), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
    if (n < 0)
        return std::nullopt;
    int left = int(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt; // an error: no such socket
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (found->id.idiag_sport != ask.request.id.idiag_sport ||
            found->id.idiag_dport != ask.request.id.idiag_dport)
            return std::nullopt;
        return SocketOwner{found->idiag_uid, found->idiag_inode};
    }
    return std::nullopt;
}

bool holdsSocket(const QString& process, const QByteArray& target) {
    const QByteArray dir = QStringLiteral("/proc/%1/fd/").arg(process).toLocal8Bit();
    DIR* fds = ::opendir(dir.constData());
    if (!fds)
        return false;
    bool found = false;
    char link[64];
    while (dirent* entry = ::readdir(fds)) {
        const ssize_t n = ::readlink((dir + entry->d_name).constData(), link, sizeof(link));
        if (n == target.size() && QByteArray::fromRawData(link, n) == target) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

// What a file is, whatever the path it was reached by.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> fileId(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The web engine's own program, which each of its processes runs: where the engine looks for it
// (the variable that overrides it, else beside Qt's helpers or beside this program).
const QList<FileId>& engineProgram() {
    static const QList<FileId> ids = [] {
        QStringList paths;
        const QString given = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
        if (!given.isEmpty())
            paths << given;
        else
            paths << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                         QStringLiteral("/QtWebEngineProcess")
                  << QCoreApplication::applicationDirPath() + QStringLiteral("/QtWebEngineProcess");
        QList<FileId> found;
        for (const QString& path : paths)
            if (const auto id = fileId(QFile::encodeName(path)))
                found << *id;
        return found;
    }();
    return ids;
}

bool runsEngine(qint64 pid) {
    const auto id = fileId(QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe"));
    return id && engineProgram().contains(*id);
}

// Whether the connection's other end is a socket of this program or of one of its web engine's
// processes: another user's or another program's connection is never relayed, nor one of another
// process this program started (a shell, a viewer).
bool fromThisProgram(const QTcpSocket& socket) {
    const auto owner =
        socketOwner(socket.peerAddress(), socket.peerPort(), socket.localAddress(), socket.localPort());
    if (!owner || owner->uid != ::getuid() || owner->inode == 0)
        return false;
    const QByteArray inode = QByteArray::number(quint64(owner->inode));
    const QByteArray target = "socket:[" + inode + "]";
    if (holdsSocket(QStringLiteral("self"), target))
        return true;
    // The engine's processes descend from this one (some through its zygote), each running the
    // engine's program.
    QHash<qint64, qint64> parentOf;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid)); // file open: the kernel's own file
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            parentOf.insert(pid, rest.at(1).toLongLong());
    }
    const qint64 me = ::getpid();
    for (auto it = parentOf.constBegin(); it != parentOf.constEnd(); ++it) {
        qint64 up = it.value();
        for (int depth = 0; depth < 8 && up > 1 && up != me; ++depth)
            up = parentOf.value(up, 0);
        if (up != me || !holdsSocket(QString::number(it.key()), target))
            continue;
        // Every process from the holder up to this one runs the engine's program.
        for (qint64 p = it.key(); p != me; p = parentOf.value(p, 0))
            if (!runsEngine(p))
                return false;
        return true;
    }
    return false;
}

// Names are looked up on threads of the gate's own, at most kLookupThreads at once. Qt's lookups
// share one pool in the whole process, so the names a page asks for, when their resolver stays
// silent, would hold the lookups of the program's own SOAP calls and push link as long.
constexpr int kLookupThreads = 4;
// Lookups waiting for a thread; past them a connection's name counts as unanswered at once.
constexpr int kLookupsWaiting = 64;

class Lookups {
public:
    using Answer = std::function<void(QList<QHostAddress>)>;
    // `answer` is posted with the addresses found (none when the name is unknown or the lookup
    // failed) through `deliver`, which hands it to the gate's thread, or dropped once the gate
    // has stopped.
    void ask(const QString& name, Answer answer) {
        const QByteArray ace = QUrl::toAce(name);
        std::unique_lock lock(_mutex);
        if (!_deliver)
            return; // stopped: the gate is going
        if (ace.isEmpty() || ace.contains('\0') || _waiting.size() >= size_t(kLookupsWaiting)) {
            lock.unlock();
            deliver([answer = std::move(answer)] { answer({}); });
            return;
        }
        _waiting.push_back({ace, ReportPage::testResolver(), std::move(answer)});
        if (_threads < kLookupThreads) {
            ++_threads;
            // Detached: a lookup cannot be cancelled, and the program's end never waits for one.
            std::thread([self = _self] { self->work(); }).detach(); // holds it until the thread ends
        }
    }
    void setDeliver(std::function<void(std::function<void()>)> deliver) {
        std::lock_guard lock(_mutex);
        _deliver = std::move(deliver);
    }
    static std::shared_ptr<Lookups> make() {
        auto made = std::shared_ptr<Lookups>(new Lookups);
        made->_self = made;
        return made;
    }
    // Breaks the link the threads hold on to; they end after their lookup.
    void stop() {
        std::lock_guard lock(_mutex);
        _deliver = nullptr;
        _waiting.clear();
        _self.reset();
    }

private:
    Lookups() = default;
    struct Job {
        QByteArray name;
        ReportPage::Resolver test;
        Answer answer;
    };
    void deliver(std::function<void()> run) {
        std::lock_guard lock(_mutex);
        if (_deliver)
            _deliver(std::move(run));
    }
    static QList<QHostAddress> system(const QByteArray& name) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0)
            return {};
        QList<QHostAddress> addresses;
        for (const addrinfo* a = found; a; a = a->ai_next) {
            const QHostAddress address(a->ai_addr);
            if (!address.isNull() && !addresses.contains(address))
                addresses << address;
        }
        ::freeaddrinfo(found);
        return addresses;
    }
    void work() {
        for (;;) {
            Job job;
            {
                std::lock_guard lock(_mutex);
                if (_waiting.empty() || !_deliver) {
                    --_threads;
                    return;
                }
                job = std::move(_waiting.front());
                _waiting.pop_front();
            }
            QList<QHostAddress> addresses =
                job.test ? job.test(QString::fromLatin1(job.name)) : system(job.name);
            deliver(
                [answer = std::move(job.answer), addresses = std::move(addresses)] { answer(addresses); });
        }
    }
    std::mutex _mutex;
    std::deque<Job> _waiting;
    int _threads = 0;
    std::function<void(std::function<void()>)> _deliver;
    std::shared_ptr<Lookups> _self;
};

class Gate;

// One connection of the engine: the SOCKS5 handshake, the judgement, then bytes both ways.
class Tunnel : public QObject {
public:
    Tunnel(QTcpSocket* client, Gate* gate);

private:
    enum class Stage { Greeting, Request, Judging, Connecting, Relaying, Closing };
    void readClient();
    void handshake();
    void judge(const QString& host, quint16 port);
    void decide(const QString& host, quint16 port, const QList<QHostAddress>& answer,
                std::optional<Network> known);
    void connectNext();
    // Hands on what `from` holds while `to` is not kRelayAhead behind.
    void pump(QTcpSocket* from, QTcpSocket* to);
    void reply(quint8 code);
    void close();
    void endIfBothClosed();

    QTcpSocket* _client;
    QTcpSocket* _upstream = nullptr;
    QPointer<Gate> _gate;
    Stage _stage = Stage::Greeting;
    QByteArray _in;
    QList<QHostAddress> _targets; // judged, in the answer's order
    quint16 _port = 0;
    QTimer _setUp;
};

class Gate : public QTcpServer {
public:
    explicit Gate(std::shared_ptr<Lookups> l) : lookups(std::move(l)) {}
    const std::shared_ptr<Lookups> lookups;

    struct Home {
        QString host;
        int pages = 0;
        std::optional<Network> network; // from the gate's first answer for its name
    };
    QList<Home> homes;

    void addHome(const QString& host) {
        for (Home& h : homes)
            if (h.host == host) {
                ++h.pages;
                return;
            }
        homes << Home{host, 1, std::nullopt};
    }
    void removeHome(const QString& host) {
        for (qsizetype i = 0; i < homes.size(); ++i)
            if (homes[i].host == host && --homes[i].pages <= 0)
                homes.removeAt(i--);
    }
    // The rule, with the report's own servers' networks; the first answer for a home's name
    // fixes its network, so a later answer cannot move it to this machine.
    bool allows(const QString& host, Network network) {
        std::optional<Network> homeNetwork;
        for (Home& h : homes) {
            if (h.host == host && !h.network)
                h.network = network;
            if (h.network && *h.network == network)
                homeNetwork = network;
        }
        return ReportPage::mayReach(network, homeNetwork);
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (!fromThisProgram(*socket)) {
            note(QStringLiteral("a stranger refused"));
            socket->abort();
            socket->deleteLater();
            return;
        }
        new Tunnel(socket, this);
    }
};

Tunnel::Tunnel(QTcpSocket* client, Gate* gate) : QObject(gate), _client(client), _gate(gate) {
    client->setParent(this);
    client->setReadBufferSize(kRelayAhead);
    connect(client, &QTcpSocket::readyRead, this, &Tunnel::readClient);
    connect(client, &QTcpSocket::bytesWritten, this, [this] {
        if (_stage == Stage::Relaying && _upstream)
            pump(_upstream, _client);
    });
    connect(client, &QTcpSocket::disconnected, this, [this] {
        if (_stage == Stage::Relaying && _upstream) {
            _upstream->write(_client->readAll()); // at most kRelayAhead
            _upstream->disconnectFromHost();
        } else
            close();
        endIfBothClosed();
    });
    _setUp.setSingleShot(true);
    connect(&_setUp, &QTimer::timeout, this, [this] {
        if (_stage == Stage::Judging || _stage == Stage::Connecting)
            reply(0x04); // host unreachable
        close();
    });
    _setUp.start(kSetUpMs);
}

void Tunnel::readClient() {
    if (_stage == Stage::Relaying) {
        if (_upstream)
            pump(_client, _upstream);
        return;
    }
    if (_stage != Stage::Greeting && _stage != Stage::Request) {
        // Nothing may come before the answer to the request.
        close();
        return;
    }
    _in += _client->readAll();
    if (_in.size() > kMostHandshake) {
        close();
        return;
    }
    handshake();
}

void Tunnel::handshake() {
    const auto byte = [this](qsizetype i) { return quint8(_in.at(i)); };
    if (_stage == Stage::Greeting) {
        if (_in.size() < 2)
            return;
        const qsizetype methods = byte(1);
        if (byte(0) != 5 || _in.size() < 2 + methods) {
            if (byte(0) != 5)
                close();
            return;
        }
        bool plain = false;
        for (qsizetype i = 0; i < methods; ++i)
            plain = plain || byte(2 + i) == 0;
        _client->write(QByteArray::fromRawData(plain ? "\x05\x00" : "\x05\xff", 2));
        if (!plain) {
            close();
            return;
        }
        _in.remove(0, 2 + methods);
        _stage = Stage::Request;
    }
    if (_in.size() < 5)
        return;
    if (byte(0) != 5 || byte(2) != 0) {
        close();
        return;
    }
    if (byte(1) != 1) { // only CONNECT: no listening, no UDP
        reply(0x07);
        close();
        return;
    }
    const quint8 type = byte(3);
    qsizetype at = 4;
    QString host;
    if (type == 1) {
        if (_in.size() < at + 4 + 2)
            return;
        host = QHostAddress(qFromBigEndian<quint32>(_in.constData() + at)).toString();
        at += 4;
    } else if (type == 4) {
        if (_in.size() < at + 16 + 2)
            return;
        host = QHostAddress(reinterpret_cast<const quint8*>(_in.constData() + at)).toString();
        at += 16;
    } else if (type == 3) {
        const qsizetype length = byte(at);
        if (_in.size() < at + 1 + length + 2)
            return;
        host = QString::fromLatin1(_in.mid(at + 1, length)).toLower();
        at += 1 + length;
    } else {
        reply(0x08);
        close();
        return;
    }
    const quint16 port = qFromBigEndian<quint16>(_in.constData() + at);
    _in.clear();
    judge(host, port);
}

void Tunnel::judge(const QString& host, quint16 port) {
    _stage = Stage::Judging;
    if (const auto known = ReportPage::networkWithoutLookup(host)) {
        QHostAddress literal;
        if (!literal.setAddress(host))
            literal = QHostAddress(QHostAddress::LocalHost); // a "localhost" name
        decide(host, port, {literal}, known);
        return;
    }
    // One lookup per connection: the address judged is the one connected to.
    if (!_gate) {
        close();
        return;
    }
    QPointer<Tunnel> self(this);
    _gate->lookups->ask(host, [self, host, port](const QList<QHostAddress>& answer) {
        if (self && self->_stage == Stage::Judging)
            self->decide(host, port, answer, std::nullopt);
    });
}

void Tunnel::decide(const QString& host, quint16 port, const QList<QHostAddress>& answer,
                    std::optional<Network> known) {
    const Network network = known ? *known : ReportPage::networkOfAnswer(answer);
    const bool allowed = _gate && _gate->allows(host, network);
    note(QStringLiteral("%1:%2 %3").arg(host).arg(port).arg(QLatin1String(allowed ? "allowed" : "refused")));
    if (!allowed) {
        reply(0x02); // not allowed by the rule
        close();
        return;
    }
    _targets = answer;
    _port = port;
    _stage = Stage::Connecting;
    connectNext();
}

void Tunnel::connectNext() {
    if (_targets.isEmpty()) {
        reply(0x05);
        close();
        return;
    }
    const QHostAddress target = routed(_targets.takeFirst());
    delete _upstream;
    _upstream = new QTcpSocket(this);
    _upstream->setReadBufferSize(kRelayAhead);
    connect(_upstream, &QTcpSocket::connected, this, [this] {
        _setUp.stop();
        reply(0x00);
        _stage = Stage::Relaying;
        if (!_in.isEmpty())
            _upstream->write(std::exchange(_in, {}));
        pump(_client, _upstream);
    });
    connect(_upstream, &QTcpSocket::readyRead, this, [this] {
        if (_stage == Stage::Relaying)
            pump(_upstream, _client);
    });
    connect(_upstream, &QTcpSocket::bytesWritten, this, [this] {
        if (_stage == Stage::Relaying)
            pump(_client, _upstream);
    });
    connect(_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (_stage == Stage::Connecting)
            QTimer::singleShot(0, this, &Tunnel::connectNext);
    });
    connect(_upstream, &QTcpSocket::disconnected, this, [this] {
        if (_stage != Stage::Relaying)
            return;
        _client->write(_upstream->readAll());
        _client->disconnectFromHost();
        endIfBothClosed();
    });
    _upstream->connectToHost(target, _port);
}

void Tunnel::pump(QTcpSocket* from, QTcpSocket* to) {
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kRelayAhead) {
        const QByteArray piece = from->read(kRelayAhead - to->bytesToWrite());
        if (piece.isEmpty())
            break;
        to->write(piece);
    }
}

void Tunnel::reply(quint8 code) {
    if (_client->state() != QAbstractSocket::ConnectedState)
        return;
    const char answer[] = {5, char(code), 0, 1, 0, 0, 0, 0, 0, 0};
    _client->write(answer, sizeof(answer));
}

void Tunnel::close() {
    _stage = Stage::Closing;
    _setUp.stop();
    if (_upstream)
        _upstream->abort();
    _client->disconnectFromHost();
    endIfBothClosed();
}

void Tunnel::endIfBothClosed() {
    const bool clientOpen = _client->state() != QAbstractSocket::UnconnectedState;
    const bool upstreamOpen = _upstream && _upstream->state() != QAbstractSocket::UnconnectedState;
    if (!clientOpen && !upstreamOpen)
        deleteLater();
}

// Work for the gate's thread, through a WorkQueue (a header only: this library links none of the
// program's layers). Posted by name, so the posted call holds nothing made here.
class GateRunner : public QObject {
    Q_OBJECT
public:
    void post(std::function<void()> work) {
        _queue.push(std::move(work));
        QMetaObject::invokeMethod(this, "runOne", Qt::QueuedConnection);
    }
    // Runs the work there and waits until it has run.
    void run(std::function<void()> work) {
        postAndWait([this](std::function<void()> w) { post(std::move(w)); }, work);
    }
    Q_INVOKABLE void runOne() { _queue.runNext(); }

private:
    WorkQueue _queue;
};

struct Running {
    QThread thread;
    GateRunner runner;
    Gate* gate = nullptr;
    quint16 port = 0;
    std::shared_ptr<Lookups> lookups = Lookups::make();
};
Running* running = nullptr; // the window's thread only

void stopAtExit() {
    if (!running)
        return;
    running->lookups->stop(); // an answer still on its way is dropped
    running->runner.run([gate = running->gate] { delete gate; });
    running->thread.quit();
    running->thread.wait();
    delete running;
    running = nullptr;
}

QString hostOf(const QUrl& url) {
    QString host = url.host().toLower();
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}
} // namespace

bool ReportGate::start() {
    if (running)
        return running->port != 0;
    running = new Running;
    running->thread.setObjectName(QStringLiteral("report gate"));
    running->thread.start();
    running->lookups->setDeliver(
        [runner = &running->runner](std::function<void()> work) { runner->post(std::move(work)); });
    running->gate = new Gate(running->lookups);
    running->gate->moveToThread(&running->thread);
    running->runner.moveToThread(&running->thread);
    quint16 port = 0;
    // Once, before the engine starts: a moment of the window's thread.
    running->runner.run([gate = running->gate, &port] {
        if (gate->listen(QHostAddress::LocalHost, 0))
            port = gate->serverPort();
    });
    running->port = port;
    qAddPostRoutine(stopAtExit);
    if (port == 0)
        return false;
    // Loopback goes through the gate too (the engine would leave it out), and WebRTC sends no UDP
    // past it.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --proxy-server=socks5://127.0.0.1:" + QByteArray::number(port) +
             " --proxy-bypass-list=<-loopback> --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    return true;
}

bool ReportGate::started() {
    return running && running->port != 0;
}

quint16 ReportGate::port() {
    return running ? running->port : 0;
}

void ReportGate::addHome(const QUrl& home) {
    if (!running)
        return;
    running->runner.post([gate = running->gate, host = hostOf(home)] { gate->addHome(host); });
}

void ReportGate::removeHome(const QUrl& home) {
    if (!running)
        return;
    running->runner.post([gate = running->gate, host = hostOf(home)] { gate->removeHome(host); });
}

void ReportGate::setRouteForTesting(Route r) {
    std::lock_guard lock(stateMutex);
    route = std::move(r);
}

QStringList ReportGate::decisions() {
    std::lock_guard lock(stateMutex);
    return decided;
}

void ReportGate::clearDecisions() {
    std::lock_guard lock(stateMutex);
    decided.clear();
}

#include "report_gate.moc"
