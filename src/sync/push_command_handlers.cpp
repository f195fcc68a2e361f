#include "core/clock.h"
#include "core/compressing_writer.h"
#include "core/date_helper.h"
#include "core/debug_log.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/ordered_json.h"
#include "core/record_text.h"
#include "net/webservice_helper.h"
#include "platform/geocoder.h"
#include "records/datasource.h"
#include "records/form_engine_hooks.h"
#include "store/database_handler.h"
#include "store/logo_helper.h"
#include "store/server_sql.h"
#include "store/server_sql_runner.h"
#include "store/settings_db_handler.h"
#include "store/user.h"
#include "sync/push_handlers.h"
#include "sync/push_message_ids.h"
#include "sync/socket_communication.h"

#include <QRegularExpression>
#include <QTemporaryFile>

namespace PushHandlers {
namespace {
const QString& sep = RecordText::separator;

// The commas of a row command or a column list, with the blanks around them.
const QRegularExpression& commaSplit() {
    static const QRegularExpression re(QStringLiteral("\\s*,\\s*"));
    return re;
}

// One answer of a query in the results' text ("id|status|body|").
QCoro::Task<> sendQueryResultToServer(QString text) {
    try {
        const QString entity = QStringLiteral("sqlQueryResults");
        const WebserviceResult result = co_await SocketCommunication::uploadCompressed(entity, text);
        if (!result.success)
            DebugLog::print(QStringLiteral("Failed to send query results: ") + result.details);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error sending query results to server: ") + currentErrorText());
    }
}

QCoro::Task<> sendQueryErrorToServer(QString queryId, QString errorText) {
    const QString text = queryId + sep + QStringLiteral("ERROR") + sep + errorText + sep;
    co_await sendQueryResultToServer(text);
}

// The answer of a statement whose write is in the store from a run whose answer was lost: done.
// The rows of that run are gone with it (a write's own rows, RETURNING, are all it could have had).
QCoro::Task<> sendDoneToServer(QString queryId) {
    const QString text = queryId + sep + QStringLiteral("SUCCESS") + sep + QStringLiteral("[]") + sep;
    co_await sendQueryResultToServer(text);
}

QCoro::Task<> sendAnswerToServer(std::shared_ptr<QIODevice> encoded) {
    try {
        const QString entity = QStringLiteral("sqlQueryResults");
        const QString deviceId = User::deviceId.value_or(QString());
        const WebserviceResult result =
            co_await WebServiceHelper::uploadEntityCompressedFile(deviceId, entity, std::move(encoded));
        if (!result.success)
            DebugLog::print(QStringLiteral("Failed to send query results: ") + result.details);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error sending query results to server: ") + currentErrorText());
    }
}

// A statement of the server's is marked from before it runs until the server has its message's
// acknowledgement, and its write records the message's token. Both name the message's id and the
// digest of what it carries (its statement and what is bound to it). A copy of the message that
// comes after the program ended meanwhile is judged by the token: the write is in the store, so the
// message is done and answered as done; it is not, so the statement runs again, once: one that was
// running at two ends of the program in a row is refused, so that a statement that ends the program
// cannot make it loop. The token of any other message is not asked: a server numbers its messages
// anew after its own restart, and a later message with an id once used, or carrying another
// statement under a marked id, is another message.
const QString diedTwiceText = QStringLiteral("the statement did not end when it ran before: the program "
                                             "ended while it ran, twice, and it is not run again");
const QString doneBeforeText =
    QStringLiteral("the statement ran before and its write is in the store, but its answer was lost");

struct Prior {
    enum Kind { None, Again, Done, Refused } kind = None;
    QString why;
    QByteArray digest; // of what the message carries
};

// What became of the message's statement before this copy came. `fields` are the message's.
QCoro::Task<Prior> priorRun(qint64 id, QString type, QStringList fields) {
    Prior prior;
    prior.digest = ServerSqlRunner::statementDigest(fields.mid(1).join(sep));
    const int died = co_await PushMessageIds::diedRunning(id, prior.digest);
    ServerSqlRunner::Committed found = ServerSqlRunner::Committed::No;
    QString unread;
    if (const std::optional<qint64> token = PushMessageIds::tokenFor(id, prior.digest)) {
        sql::Database* db = co_await DatabaseHandler::database();
        found = ServerSqlRunner::committed(*db, *token, &unread);
    }
    if (found == ServerSqlRunner::Committed::Yes) {
        prior.kind = Prior::Done;
        prior.why = doneBeforeText;
    } else if (found == ServerSqlRunner::Committed::Unknown) {
        prior.kind = Prior::Refused;
        prior.why =
            QStringLiteral("whether the statement's write from an earlier run is in the store could not "
                           "be checked: ") +
            unread;
    } else if (died >= 2) {
        prior.kind = Prior::Refused;
        prior.why = diedTwiceText;
    } else if (died == 1) {
        prior.kind = Prior::Again;
        DebugLog::print(QStringLiteral("Push message %1 (%2) runs again: the program ended while it ran, and "
                                       "its write is not in the store")
                            .arg(id)
                            .arg(type));
    }
    if (prior.kind == Prior::Done || prior.kind == Prior::Refused)
        DebugLog::print(QStringLiteral("Push message %1 (%2) not run: ").arg(id).arg(type) + prior.why);
    co_return prior;
}

// Runs the message's statement in the statement runner, marked while it runs; the messages after
// it are handled once it has ended. Raises what the statement raises.
// `run` is the caller's, alive while it waits.
template <typename T>
QCoro::Task<T> runMarked(qint64 id, const Prior& prior, const std::function<QCoro::Task<T>()>& run) {
    co_await PushMessageIds::markRunning(id, prior.digest, prior.kind == Prior::Again ? 2 : 1);
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        result = co_await run();
    } catch (...) {
        failure = std::current_exception();
    }
    SocketCommunication::releaseMessageOrder(id);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

// A statement whose rows nobody reads.
QCoro::Task<bool> executeMarked(qint64 id, const Prior& prior, QString statement, QVariantList values = {}) {
    const std::function<QCoro::Task<bool>()> run = [&]() -> QCoro::Task<bool> {
        co_await ServerSql::execute(statement, values, ServerSqlRunner::messageToken(id, prior.digest));
        co_return true;
    };
    co_return co_await runMarked(id, prior, run);
}

// The message's answer is decided: its mark goes first, then the acknowledgement.
QCoro::Task<> acknowledgeAnswered(qint64 id) {
    try {
        co_await PushMessageIds::answered(id);
    } catch (...) {
        DebugLog::print(QStringLiteral("The mark of push message %1 was not cleared: ").arg(id) +
                        currentErrorText());
    }
    SocketCommunication::acknowledgeMsg(id);
}

// One table of the copy: its payload is encoded into a temporary file (owner-only, removed when
// closed) while the rows are read, and sent from there, so a table of any size goes up in bounded
// memory.
QCoro::Task<WebserviceResult> sendXMLTableToServer(QString requestId, QString stamp, QString table) {
    // file open: a new file, made exclusively (O_EXCL) under a name of its own
    auto file = std::make_shared<QTemporaryFile>();
    if (!file->open())
        throw PelmoError(QStringLiteral("no room for the copy: ") + file->errorString());
    {
        CompressingWriter writer(file.get());
        writer.write(QString(requestId + sep + stamp + sep));
        const auto encode = [&writer](QStringView piece) { writer.write(piece); };
        co_await DatabaseHandler::exportTableInPieces(table, encode);
        writer.write(sep);
        writer.finish();
    }
    if (!file->flush())
        throw PelmoError(QStringLiteral("no room for the copy: ") + file->errorString());
    const QString entity = QStringLiteral("xmlTable");
    const QString deviceId = User::deviceId.value_or(QString());
    co_return co_await WebServiceHelper::uploadEntityCompressedFile(deviceId, entity, file);
}

QCoro::Task<> takeSnapshot(QString requestId) {
    try {
        SocketCommunication::showNotification(
            QStringLiteral("Una copia de la base de datos ha sido solicitada."));
        const QStringList tables = co_await DatabaseHandler::getDatabaseTables();
        const QString stamp = DateHelper::dateToString(Clock::now(), QStringLiteral("dd/MM/yyyy HH:mm"));
        for (const auto& table : tables) {
            WebserviceResult result;
            try {
                result = co_await sendXMLTableToServer(requestId, stamp, table);
            } catch (...) {
                // A table that cannot be read is reported; the copy goes on with the next one.
                result.details = currentErrorText();
                DebugLog::print(QStringLiteral("Database snapshot: the table ") + table +
                                QStringLiteral(" was not sent: ") + result.details);
            }
            if (!result.success)
                SocketCommunication::showNotification(
                    QStringLiteral(
                        "Se genero el siguiente error al intentar enviar una copia de la base de datos: ") +
                    result.details);
        }
        SocketCommunication::showNotification(QStringLiteral("Se envió una copia de la base de datos."));
    } catch (...) {
        DebugLog::print(QStringLiteral("Database snapshot ended: ") + currentErrorText());
    }
}

// A statement of a message that has no answer but its acknowledgement: its own error (or budget)
// is printed and swallowed, and the message is acknowledged; one that did not end by itself is
// not acknowledged, so the server's next copy is judged by its token.
QCoro::Task<> executeSwallowing(qint64 id, Prior prior, QString sqlText, QVariantList values,
                                QString failed) {
    try {
        co_await executeMarked(id, prior, std::move(sqlText), std::move(values));
    } catch (const ServerSql::NotEnded& e) {
        DebugLog::print(failed + e.message() + QStringLiteral("; not acknowledged"));
        PushMessageIds::notEnded(id);
        throw;
    } catch (...) {
        DebugLog::print(failed + currentErrorText());
    }
}

QCoro::Task<> runBound(qint64 id, Prior prior, QString sqlText, QVariantList values) {
    // A table the server made: whatever it planted there runs under the server's rules.
    const QString failed = QStringLiteral("Error in insertOrDeleteDatabaseSQL: ");
    co_await executeSwallowing(id, std::move(prior), std::move(sqlText), std::move(values), failed);
}
} // namespace

QCoro::Task<> replyAsOnline(QStringList f, qint64 id) {
    const QString entity = QStringLiteral("phoneIsOnline");
    const QString token = text(f, 1);
    co_await SocketCommunication::uploadCompressed(entity, token);
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> updateUser(QStringList, qint64 id) {
    co_await User::loadPropertiesFromUserPreferences();
    auto refresh = []() -> QCoro::Task<> {
        try {
            co_await User::getPreferencesFromServer();
            co_await User::loadPropertiesFromUserPreferences();
        } catch (...) {
            DebugLog::print(QStringLiteral("Preference download failed: ") + currentErrorText());
        }
    };
    Guarded::start(refresh(), QStringLiteral("getPreferencesFromServer"));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> updateCompanyLogo(QStringList, qint64 id) {
    co_await LogoHelper::updateCompanyLogo();
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> executeSQLQuery(QStringList f, qint64 id) {
    try {
        const QString queryId = text(f, 1);
        const QString query = text(f, 2);
        const Prior prior = co_await priorRun(id, QStringLiteral("EXECUTE_SQL_QUERY"), f);
        if (prior.kind == Prior::Done || prior.kind == Prior::Refused) {
            if (prior.kind == Prior::Done)
                co_await sendDoneToServer(queryId);
            else
                co_await sendQueryErrorToServer(queryId,
                                                QStringLiteral("Exception: SQL Error: ") + prior.why);
            co_await acknowledgeAnswered(id);
            co_return;
        }
        SocketCommunication::showNotification(QStringLiteral("Executing remote SQL query..."));
        // The runner makes the answer, compressed and encoded, in a file: the rows and their text
        // never come to the window's thread.
        QString errorText;
        ServerSql::Answer answer;
        try {
            try {
                const std::function<QCoro::Task<ServerSql::Answer>()> run =
                    [&]() -> QCoro::Task<ServerSql::Answer> {
                    co_return co_await ServerSql::answer(query,
                                                         queryId + sep + QStringLiteral("SUCCESS") + sep, sep,
                                                         ServerSqlRunner::messageToken(id, prior.digest));
                };
                answer = co_await runMarked(id, prior, run);
            } catch (const ServerSql::AnswerTooLong& e) {
                throw PelmoError(QStringLiteral("SQL Error: the answer is too long: ") + e.message());
            } catch (...) {
                throw PelmoError(QStringLiteral("SQL Error: ") + currentErrorText());
            }
            SocketCommunication::showNotification(
                QStringLiteral("SQL query executed successfully. %1 row(s) returned.").arg(answer.rows));
        } catch (...) {
            errorText = QStringLiteral("Exception: ") + currentErrorText();
            DebugLog::print(QStringLiteral("EXECUTE_SQL_QUERY of push message %1 failed: ").arg(id) +
                            errorText);
            SocketCommunication::showNotification(QStringLiteral("Error executing SQL query: ") + errorText);
        }
        if (answer.encoded)
            co_await sendAnswerToServer(answer.encoded);
        else
            co_await sendQueryErrorToServer(queryId, errorText);
    } catch (...) {
        DebugLog::print(QStringLiteral("Error in executeSQLQuery: ") + currentErrorText());
        throw;
    }
    co_await acknowledgeAnswered(id);
}

QCoro::Task<> answerRefused(QString queryId, QString why) {
    co_await sendQueryErrorToServer(queryId, QStringLiteral("Exception: ") + why);
}

QCoro::Task<> databaseMessage(QStringList f, qint64 id) {
    const QString statement = text(f, 1);
    const Prior prior = co_await priorRun(id, QStringLiteral("DATABASE_SQL"), f);
    if (prior.kind == Prior::Done || prior.kind == Prior::Refused) {
        co_await acknowledgeAnswered(id);
        co_return;
    }
    // Run as DatasourceDatabaseHandler::execSQL runs it, marked.
    const QString failed = QStringLiteral("DATABASE_SQL of push message %1 failed: ").arg(id);
    co_await executeSwallowing(id, prior, statement, QVariantList(), failed);
    FormEngineHooks::datasourceTablesChanged();
    co_await acknowledgeAnswered(id);
}

QCoro::Task<> insertOrDeleteDatabaseSQL(QStringList f, qint64 id) {
    const QStringList items = text(f, 1).split(commaSplit());
    const Prior prior = co_await priorRun(id, QStringLiteral("INSERT_OR_DELETE_DATABASE_SQL"), f);
    if (prior.kind == Prior::Done || prior.kind == Prior::Refused) {
        co_await acknowledgeAnswered(id);
        co_return;
    }
    const QList<Datasource> sources = co_await DatasourceDatabaseHandler::getAll();
    std::optional<Datasource> match;
    for (const auto& s : sources) {
        if (s.dataSourceName.value_or(QString()).replace(QLatin1Char(' '), QLatin1Char('_')).toLower() ==
            items.first()) {
            match = s;
            break;
        }
    }
    if (match) {
        const QString operation = text(items, 3).toLower();
        const QString table = match->tableName.value_or(QString());
        // Refused for good: acknowledged and dropped, or the server would send it for ever.
        if (DatasourceDatabaseHandler::isReservedTableName(table))
            throw UnusableMessage(QStringLiteral("data source table refused: ") + table);
        const QStringList columns = match->columnNames.value_or(QString()).split(commaSplit());
        const QStringList values = items.mid(4);
        QStringList quotedColumns;
        for (const auto& c : columns)
            quotedColumns << sql::Database::quoteIdentifier(c);
        if (operation == QLatin1String("1")) {
            QStringList marks;
            QVariantList bound;
            for (const auto& v : values) {
                marks << QStringLiteral("?");
                bound << v;
            }
            const QString statement =
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(sql::Database::quoteIdentifier(table), quotedColumns.join(QStringLiteral(", ")),
                         marks.join(QStringLiteral(", ")));
            co_await runBound(id, prior, statement, bound);
        } else if (operation == QLatin1String("0")) {
            if (values.size() > columns.size())
                throw UnusableMessage(QStringLiteral("more values than columns"));
            QStringList conditions;
            QVariantList bound;
            for (int k = 0; k < values.size(); ++k) {
                conditions << quotedColumns.at(k) + QStringLiteral(" = ?");
                bound << values.at(k);
            }
            const QString statement =
                QStringLiteral("DELETE FROM %1 WHERE %2")
                    .arg(sql::Database::quoteIdentifier(table), conditions.join(QStringLiteral(" AND ")));
            co_await runBound(id, prior, statement, bound);
        }
        FormEngineHooks::datasourceTablesChanged();
    }
    co_await acknowledgeAnswered(id);
}

QCoro::Task<> sendDatabaseToServer(QStringList f, qint64 id) {
    const QString requestId = text(f, 1);
    // The acknowledgement goes out before the snapshot begins its first upload.
    SocketCommunication::acknowledgeMsg(id);
    Guarded::start(takeSnapshot(requestId), QStringLiteral("takeSnapshot"));
    co_return;
}

QCoro::Task<> getCoordinatesFromAddress(QStringList f, qint64 id) {
    const QString requestId = text(f, 1);
    const QString address = text(f, 2);
    std::optional<GeoPosition> found;
    try {
        const QList<GeoPosition> places = co_await Geocoder::instance().locationFromAddress(address);
        if (!places.isEmpty())
            found = places.first();
    } catch (...) {
    }
    QString out = requestId + sep + address + sep;
    if (found)
        out += OrderedJson::doubleText(found->latitude) + sep + OrderedJson::doubleText(found->longitude) +
               sep + QStringLiteral("1") + sep;
    else
        out += QStringLiteral("0") + sep + QStringLiteral("0") + sep + QStringLiteral("0") + sep;
    const QString entity = QStringLiteral("returnCoordinatesFromAddress");
    co_await SocketCommunication::uploadCompressed(entity, out);
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> urgentMessage(QStringList f, qint64 id) {
    const QString title = text(f, 1);
    const QString body = text(f, 2);
    // A card of its own that stays until the user closes it.
    Notice card;
    card.text = body;
    card.place = NoticePlace::Top;
    card.durationMs = 0;
    card.style = NoticeStyle::Card;
    card.icon = QStringLiteral("cloud_download_blue");
    card.title = title + QStringLiteral(":");
    card.time = DateHelper::nowMMDDYYYYHHMM();
    Notices::show(card);
    SocketCommunication::acknowledgeMsg(id);
    co_return;
}
} // namespace PushHandlers
