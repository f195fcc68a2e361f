#include "sync/push_message_ids.h"

#include "core/guarded.h"
#include "store/database_handler.h"
#include "store/server_sql_runner.h"
#include "store/settings_db_handler.h"

#include <QCoreApplication>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <utility>

namespace {
enum class State { InHand, Acknowledging, Acknowledged, Lost };

// Answered ids are remembered this long (in ids), for copies the server sent before it took the
// acknowledgement.
constexpr std::size_t rememberedAnswers = 10000;

const QString markKey = QStringLiteral("serverSqlRunning");

// A statement's mark: its runs (a statement run again after the program ended while it ran is
// marked "id:digest+") and the digest of its text ("id:digest"; none in a mark stored before
// digests were named, "id").
struct Mark {
    int runs = 1;
    QByteArray digest;
    qint64 token(qint64 id) const { return ServerSqlRunner::messageToken(id, digest); }
    // A mark without a digest speaks for whatever statement comes under its id, as it did.
    bool names(const QByteArray& statement) const { return digest.isEmpty() || digest == statement; }
};

struct Ids {
    QHash<qint64, State> states;
    std::deque<qint64> answered; // oldest first
    // The marks: those found at the start (or written by another program since), and ours.
    QHash<qint64, Mark> died;
    QHash<qint64, Mark> running;
    // Messages whose statements this program ran and whose acknowledgements the server has not
    // taken yet, with their statements' digests: their tokens speak for a copy that comes
    // meanwhile. Once it has, they go.
    QHash<qint64, QByteArray> statements;
    QList<qint64> answeredTokens;
    QString stored; // the marks as the settings hold them
    bool loaded = false;
};
Ids& ids() {
    static Ids i;
    return i;
}

QString markText() {
    QMap<qint64, Mark> all;
    for (auto it = ids().died.cbegin(); it != ids().died.cend(); ++it)
        all.insert(it.key(), it.value());
    // A running statement's mark is this program's: it stands for its id.
    for (auto it = ids().running.cbegin(); it != ids().running.cend(); ++it) {
        Mark mark = it.value();
        if (all.contains(it.key()) && all.value(it.key()).digest == mark.digest)
            mark.runs = std::max(mark.runs, all.value(it.key()).runs);
        all.insert(it.key(), mark);
    }
    QStringList texts;
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        texts << QString::number(it.key()) +
                     (it->digest.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLatin1(it->digest)) +
                     (it->runs > 1 ? QStringLiteral("+") : QString());
    return texts.join(QLatin1Char(','));
}

// The ids of a mark text, with their marks.
QHash<qint64, Mark> parseMarks(const QString& text) {
    QHash<qint64, Mark> out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString item = part.trimmed();
        Mark mark;
        if (item.endsWith(QLatin1Char('+'))) {
            mark.runs = 2;
            item.chop(1);
        }
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            mark.digest = item.mid(colon + 1).toLatin1();
            item.truncate(colon);
        }
        bool ok = false;
        const qint64 id = item.toLongLong(&ok);
        if (ok)
            out.insert(id, mark);
    }
    return out;
}

QList<qint64> tokensOf(const QHash<qint64, Mark>& marks) {
    QList<qint64> out;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it)
        out << it->token(it.key());
    return out;
}

// The first reading of a program: a token speaks only for the message whose statement was running
// when the program ended, so every other message's token goes, in one transaction with the
// reading of the marks (another program marks its statement before its write records the token).
QCoro::Task<QString> readMarksAtStart() {
    auto* db = co_await DatabaseHandler::database();
    co_return db->transaction(
        [&] {
            const auto rows =
                db->query(QStringLiteral("SELECT value FROM %1 WHERE key = ? AND type = 'string'")
                              .arg(SettingsDbHandler::ownTableName),
                          {markKey});
            const QString text =
                rows.isEmpty() || !rows.first().at(0).isValid() ? QString() : rows.first().at(0).toString();
            ServerSqlRunner::forgetMessageTokensBut(*db, tokensOf(parseMarks(text)));
            return text;
        },
        "IMMEDIATE");
}

// Reads the stored marks; any that this program did not make belong to a program that ended
// while its statement ran.
QCoro::Task<> readMarks() {
    QString text;
    if (!ids().loaded) {
        text = co_await readMarksAtStart();
    } else {
        SettingsDbHandler settings;
        text = (co_await settings.getString(markKey)).value_or(QString());
    }
    if (ids().loaded && text == ids().stored)
        co_return;
    ids().loaded = true;
    ids().stored = text;
    ids().died.clear();
    const QHash<qint64, Mark> marks = parseMarks(text);
    for (auto it = marks.cbegin(); it != marks.cend(); ++it)
        if (!ids().running.contains(it.key()))
            ids().died.insert(it.key(), it.value());
}

QTimer& flushTimer();

QCoro::Task<> storeMarks() {
    flushTimer().stop();
    const QString text = markText();
    const QList<qint64> forget = std::exchange(ids().answeredTokens, {});
    const bool marksChanged = !(ids().loaded && text == ids().stored);
    if (forget.isEmpty() && !marksChanged)
        co_return;
    ids().stored = text;
    ids().loaded = true;
    auto* db = co_await DatabaseHandler::database();
    // The window's connection does not sync its commits itself (WindowSync): the mark guards
    // against a statement that ends the program, and what a dead program wrote stays in the
    // system's cache for the next one. Against a crash of the machine it rides on the next synced
    // commit or sync: the log is one file, written in order, so the statement's own write, once
    // durable, carries the mark before it. An answered message's mark and token go together: a
    // mark left without its token would run a done write again.
    db->transaction([&] {
        ServerSqlRunner::forgetMessageTokens(*db, forget);
        if (marksChanged)
            SettingsDbHandler::writeString(*db, markKey, text);
    });
}

// Releases of messages that ran nothing are stored with the next mark, or a moment later.
QTimer& flushTimer() {
    static QTimer* timer = [] {
        auto* t = new QTimer(QCoreApplication::instance());
        t->setSingleShot(true);
        t->setInterval(200);
        QObject::connect(t, &QTimer::timeout,
                         [] { Guarded::start(storeMarks(), QStringLiteral("push marks")); });
        return t;
    }();
    return *timer;
}

void releaseMark(qint64 id) {
    const bool died = ids().died.remove(id);
    const bool ours = ids().running.remove(id);
    if (died || ours)
        flushTimer().start();
}

// The server took the message's acknowledgement: it will not send that message again, so its mark
// and its token go together, stored at once (a later message with its id is another message).
void releaseDelivered(qint64 id) {
    QSet<qint64> tokens;
    if (ids().died.contains(id))
        tokens << ids().died.value(id).token(id);
    if (ids().running.contains(id))
        tokens << ids().running.value(id).token(id);
    if (ids().statements.contains(id))
        tokens << ServerSqlRunner::messageToken(id, ids().statements.value(id));
    const bool died = ids().died.remove(id);
    const bool ours = ids().running.remove(id);
    ids().statements.remove(id);
    ids().answeredTokens << tokens.values();
    if (died || ours || !ids().answeredTokens.isEmpty())
        Guarded::start(storeMarks(), QStringLiteral("push marks"));
}
} // namespace

PushMessageIds::Arrival PushMessageIds::arrive(qint64 id) {
    auto it = ids().states.find(id);
    if (it == ids().states.end()) {
        ids().states.insert(id, State::InHand);
        return Arrival::Taken;
    }
    if (*it == State::Lost) {
        *it = State::Acknowledging;
        return Arrival::Unanswered;
    }
    return Arrival::InHand;
}

void PushMessageIds::handled(qint64 id) {
    auto it = ids().states.find(id);
    if (it == ids().states.end() || *it != State::InHand)
        return;
    ids().states.erase(it);
    // A statement that ran keeps its mark until a copy's acknowledgement is delivered: its token
    // speaks for that copy.
    if (!ids().statements.contains(id))
        releaseMark(id);
}

void PushMessageIds::acknowledging(qint64 id) {
    auto it = ids().states.find(id);
    if (it != ids().states.end() && *it != State::Acknowledged)
        *it = State::Acknowledging;
}

void PushMessageIds::acknowledged(qint64 id, bool delivered) {
    auto it = ids().states.find(id);
    if (!delivered) {
        if (it != ids().states.end() && *it == State::Acknowledging)
            *it = State::Lost;
        return;
    }
    releaseDelivered(id);
    if (it == ids().states.end() || *it == State::Acknowledged)
        return;
    *it = State::Acknowledged;
    ids().answered.push_back(id);
    while (ids().answered.size() > rememberedAnswers) {
        const auto old = ids().states.find(ids().answered.front());
        if (old != ids().states.end() && *old == State::Acknowledged)
            ids().states.erase(old);
        ids().answered.pop_front();
    }
}

QCoro::Task<> PushMessageIds::load() {
    if (!ids().loaded)
        co_await readMarks();
}

QCoro::Task<int> PushMessageIds::diedRunning(qint64 id, QByteArray digest) {
    co_await readMarks();
    if (ids().running.contains(id) || !ids().died.contains(id))
        co_return 0;
    const Mark& mark = ids().died.value(id);
    co_return mark.names(digest) ? mark.runs : 0;
}

std::optional<qint64> PushMessageIds::tokenFor(qint64 id, const QByteArray& digest) {
    if (ids().died.contains(id) && ids().died.value(id).names(digest))
        return ids().died.value(id).token(id);
    if (ids().statements.contains(id) && ids().statements.value(id) == digest)
        return ServerSqlRunner::messageToken(id, digest);
    return std::nullopt;
}

QCoro::Task<> PushMessageIds::markRunning(qint64 id, QByteArray digest, int runs) {
    if (!ids().loaded)
        co_await readMarks();
    // Another statement under the id of a mark: the message of that mark is gone with the
    // numbering that gave it (the server restarted), and its token with it.
    if (ids().died.contains(id) && !ids().died.value(id).names(digest))
        ids().answeredTokens << ids().died.take(id).token(id);
    if (ids().statements.contains(id) && ids().statements.value(id) != digest)
        ids().answeredTokens << ServerSqlRunner::messageToken(id, ids().statements.value(id));
    ids().running.insert(id, Mark{std::max(runs, 1), digest});
    ids().statements.insert(id, digest);
    co_await storeMarks();
}

QCoro::Task<> PushMessageIds::answered(qint64 id) {
    // Marked once from now on: its statement ended, so it did not end a program; should this one end
    // before the acknowledgement is delivered, the copy that comes is judged by its token.
    std::optional<Mark> mark;
    if (ids().running.contains(id))
        mark = ids().running.value(id);
    else if (ids().died.contains(id))
        mark = ids().died.value(id);
    ids().died.remove(id);
    if (mark) {
        mark->runs = 1;
        ids().running.insert(id, *mark);
    }
    co_await storeMarks();
}

void PushMessageIds::notEnded(qint64 id) {
    if (ids().running.contains(id))
        ids().died.insert(id, ids().running.take(id));
}

void PushMessageIds::resetForTesting() {
    flushTimer().stop();
    ids() = Ids();
}
