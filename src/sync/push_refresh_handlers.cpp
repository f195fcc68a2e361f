/*
 * Runs the push messages that make the device renew records it holds from the server. A handler
 * gets the split fields of a message and its id, downloads or removes what the message concerns,
 * tells the screens through the SocketCommunication streams or a notice, and acknowledges the id
 * last. That order matters: an exception that leaves the coroutine skips the acknowledgement after
 * it. Catalogue messages go through downloads(), which maps record names to static download
 * functions, while sync() turns a scope number into a list of such names.
 */
#include "core/string_helper.h"
#include "records/attendance_status.h"
#include "records/datasource.h"
#include "records/form.h"
#include "records/form_engine_hooks.h"
#include "records/form_link.h"
#include "records/invoice.h"
#include "records/person.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/social_group.h"
#include "records/state_machine.h"
#include "records/visit_category.h"
#include "records/warehouse.h"
#include "store/user.h"
#include "sync/push_handlers.h"
#include "sync/socket_communication.h"

#include <QFile>
#include <QHash>

namespace PushHandlers {
namespace {
// Downloads the catalogues, named by their record type. An unknown name raises, so the message
// is not acknowledged (the server sends it again later).
QCoro::Task<> downloads(QStringList catalogues) {
    using Download = QCoro::Task<> (*)();
    // Built on the first call and shared by later ones. Datasource is absent because its download
    // takes a progress callback and does not fit the Download signature, so the loop below picks
    // it out by name.
    static const QHash<QString, Download> table{
        {QStringLiteral("Person"), &Person::getFromServer},
        {QStringLiteral("SocialGroup"), &SocialGroup::getFromServer},
        {QStringLiteral("PointOfSale"), &PointOfSale::getFromServer},
        {QStringLiteral("Price"), &Price::getFromServer},
        {QStringLiteral("Product"), &Product::getFromServer},
        {QStringLiteral("ProductUnit"), &ProductUnit::getFromServer},
        {QStringLiteral("AttendanceStatus"), &AttendanceStatus::getFromServer},
        {QStringLiteral("AttendanceStateMachine"), &AttendanceStateMachine::getFromServer},
        {QStringLiteral("StateMachineNode"), &StateMachineNode::getFromServer},
        {QStringLiteral("StateMachineLink"), &StateMachineLink::getFromServer},
        {QStringLiteral("LinkPrerequisite"), &LinkPrerequisite::getFromServer},
        {QStringLiteral("VisitCategory"), &VisitCategory::getFromServer},
        {QStringLiteral("Warehouse"), &Warehouse::getFromServer},
        {QStringLiteral("AccountsReceivable"), &AccountsReceivable::getFromServer},
    };
    // A sign-out between two catalogues ends the list: the next would be asked for anew.
    const User::Session session;
    // The list is a by-value parameter and lives in the coroutine frame; a reference to a caller's
    // temporary could dangle after the first suspension. Downloads run one at a time in list
    // order, and the first that raises ends the list.
    for (const auto& c : catalogues) {
        session.check(c);
        if (c == QLatin1String("Datasource")) {
            const Datasource::Progress noProgress = [](const QString&) {};
            co_await Datasource::getFromServer(noProgress);
            continue;
        }
        // value() gives a null pointer for a name the table lacks, which the test below turns into
        // the exception.
        const Download run = table.value(c);
        if (!run)
            throw PelmoError(c + QStringLiteral(".getFromServer is not available"));
        co_await run();
    }
}

// The in/out stream and the notice come after both downloads, so a listener that reads the
// statuses back finds the new ones. If either download raises, nothing is announced.
QCoro::Task<> attendanceStatuses(qint64 id, QString notice) {
    const QStringList catalogues{QStringLiteral("AttendanceStatus"),
                                 QStringLiteral("AttendanceStateMachine")};
    co_await downloads(catalogues);
    SocketCommunication::refreshInOut(StringHelper::generateUuid());
    SocketCommunication::showNotification(notice);
    SocketCommunication::acknowledgeMsg(id);
}

// One remote synchronisation: the notice shown before it, the record names in download order, each
// of which downloads() must know, and the notice shown once all of them have succeeded.
struct Scope {
    QString start;
    QStringList catalogues;
    QString end;
};

// Scopes "2" to "8" but "7" (forms), which has its own steps.
std::optional<Scope> scopeOf(const QString& scope) {
    if (scope == QLatin1String("2"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de personas"),
                     {QStringLiteral("Person")},
                     QStringLiteral("Personas sincronizados")};
    if (scope == QLatin1String("3"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de clientes"),
                     {QStringLiteral("PointOfSale")},
                     QStringLiteral("Clientes sincronizados")};
    if (scope == QLatin1String("4")) // the notice says the prices were synchronised: they are downloaded
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de precios"),
                     {QStringLiteral("Price")},
                     QStringLiteral("Precios sincronizados")};
    // The longest list, downloaded in this order. If StateMachineNode raises, the two attendance
    // catalogues before it are already downloaded, the six after it are not asked for, and the end
    // notice is not shown.
    if (scope == QLatin1String("5"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de catalogos"),
                     {QStringLiteral("AttendanceStatus"), QStringLiteral("AttendanceStateMachine"),
                      QStringLiteral("StateMachineNode"), QStringLiteral("StateMachineLink"),
                      QStringLiteral("LinkPrerequisite"), QStringLiteral("VisitCategory"),
                      QStringLiteral("Product"), QStringLiteral("Warehouse"), QStringLiteral("SocialGroup")},
                     QStringLiteral("Catalogos sincronizados")};
    if (scope == QLatin1String("6"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de cuentas por cobrar"),
                     {QStringLiteral("AccountsReceivable")},
                     QStringLiteral("Cuentas por cobrar sincronizadas")};
    if (scope == QLatin1String("8"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de origenes de datos"),
                     {QStringLiteral("Datasource")},
                     QStringLiteral("Origenes de datos sincronizados")};
    // Covers both "7" and a text that is no scope at all; syncScope tells the two apart.
    return std::nullopt;
}

// One scope of a remote synchronisation; a failing download raises and drops its acknowledgement.
QCoro::Task<> syncScope(QString scope, qint64 id) {
    const std::optional<Scope> plain = scopeOf(scope);
    if (plain) {
        SocketCommunication::showNotification(plain->start);
        co_await downloads(plain->catalogues);
        SocketCommunication::showNotification(plain->end);
    } else if (scope == QLatin1String("7")) {
        SocketCommunication::showNotification(
            QStringLiteral("Se inicio una sincronizacion remota de formularios"));
        // Taken before the forms are requested, so that the check after them notices a sign-out
        // during that download and the links are not fetched for a session that has ended.
        const User::Session session;
        co_await Form::getFromServer();
        session.check(QStringLiteral("the form links"));
        co_await FormLink::getFromServer();
        // Sent once, after forms and links are both in, so that form screens do not reload between
        // the two.
        SocketCommunication::refreshForms(StringHelper::generateUuid());
    }
    // A scope that matches neither branch also arrives here: it downloads nothing, shows nothing
    // and is acknowledged.
    SocketCommunication::acknowledgeMsg(id);
}
} // namespace

// Field 1 holds the form's id. Only this form is fetched, and the name in the notice is taken from
// the Form that the refresh returned.
QCoro::Task<> updateForm(QStringList f, qint64 id) {
    const Form form = co_await Form::refreshForm(integer(f, 1));
    SocketCommunication::refreshForms(StringHelper::generateUuid());
    SocketCommunication::showNotification(
        QStringLiteral("El formulario \"%1\" ha sido actualizado").arg(form.formName));
    SocketCommunication::acknowledgeMsg(id);
}

// Works like updateForm for the links, but without a notice: the form stream alone tells the
// screens.
QCoro::Task<> updateFormLinks(QStringList f, qint64 id) {
    co_await FormLink::refreshFormLink(integer(f, 1));
    SocketCommunication::refreshForms(StringHelper::generateUuid());
    SocketCommunication::acknowledgeMsg(id);
}

// The message's fields are ignored: whichever process changed, the four catalogues that describe
// processes are downloaded whole.
QCoro::Task<> refreshProcessRelatedEntities(QStringList, qint64 id) {
    const QStringList catalogues{QStringLiteral("VisitCategory"), QStringLiteral("StateMachineNode"),
                                 QStringLiteral("StateMachineLink"), QStringLiteral("LinkPrerequisite")};
    co_await downloads(catalogues);
    SocketCommunication::showNotification(QStringLiteral("Se ha actualizado un proceso."));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> attendanceStatusAddOrUpdate(QStringList, qint64 id) {
    const QString notice = QStringLiteral("Un estado de in&out ha sido actualizado");
    co_await attendanceStatuses(id, notice);
}

// The deleted status is not named to the download: the same two catalogues are fetched again as
// for an update, and only the notice differs.
QCoro::Task<> attendanceStatusDelete(QStringList, qint64 id) {
    const QString notice = QStringLiteral("Un estado de in&out ha sido borrado");
    co_await attendanceStatuses(id, notice);
}

QCoro::Task<> downloadDataOrigin(QStringList f, qint64 id) {
    const QString serverId = QString::number(integer(f, 1));
    const Datasource::Progress noProgress = [](const QString&) {};
    co_await Datasource::downloadContentOfOneDatasource(serverId, noProgress);
    // Must follow the download, since the form engine is told here that the tables behind its data
    // sources have changed.
    FormEngineHooks::datasourceTablesChanged();
    const auto source = co_await DatasourceDatabaseHandler::getById(integer(f, 1));
    // The row is read only for the name in the notice. Without it the notice is left out, but the
    // message is still acknowledged, because the content has been downloaded.
    if (source)
        SocketCommunication::showNotification(QStringLiteral("El origen de datos \"%1\" ha sido actualizado")
                                                  .arg(source->dataSourceName.value_or(QString())));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> deletePersonProfile(QStringList f, qint64 id) {
    const qint64 serverId = integer(f, 1);
    PersonDatabaseHandler handler;
    const auto person = co_await handler.getById(serverId);
    if (!person)
        co_return; // not stored: nothing shown, nothing acknowledged
    // The photo's path is derived from the server id alone; the person's row serves as the
    // condition for going on and gives the name in the notice.
    const QString path = Person::personFileName(serverId);
    if (QFile::exists(path))
        QFile::remove(path);
    SocketCommunication::showNotification(person->name.value_or(QString()) +
                                          QStringLiteral(" ha actualizado su foto de perfil"));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> sync(QStringList f, qint64 id) {
    // The scope is compared as text: "1" means the whole device, and other values go to syncScope
    // unchanged.
    const QString scope = text(f, 2);
    if (scope != QLatin1String("1")) {
        // Awaited without a catch, so a failed download reaches the caller here, unlike in the
        // loop over all scopes below.
        co_await syncScope(scope, id);
        co_return;
    }
    SocketCommunication::showNotification(
        QStringLiteral("Se inicio una sincronizacion remota del dispositivo"));
    const QStringList nestedScopes{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                   QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                                   QStringLiteral("8")};
    // The scopes run one after another, each with its own start and end notices. Since each has
    // its own try, a failure in "4" still lets "5" to "8" run.
    for (const auto& nested : nestedScopes) {
        try {
            co_await syncScope(nested, id);
        } catch (...) {
            // A failed scope drops only its own acknowledgement.
        }
    }
    SocketCommunication::acknowledgeMsg(id);
}
} // namespace PushHandlers
