#include "core/string_helper.h"
#include "records/datasource.h"
#include "records/form.h"
#include "records/form_link.h"
#include "sync/push_handlers.h"
#include "sync/push_links.h"
#include "sync/socket_communication.h"

#include <QFile>

namespace PushHandlers {
namespace {
QCoro::Task<> downloads(QStringList catalogues) {
    for (const auto& c : catalogues)
        co_await PushLinks::download(c);
}

QCoro::Task<> attendanceStatuses(qint64 id, QString notice) {
    const QStringList catalogues{QStringLiteral("AttendanceStatus"), QStringLiteral("AttendanceStateMachine")};
    co_await downloads(catalogues);
    SocketCommunication::refreshInOut(StringHelper::generateUuid());
    SocketCommunication::showNotification(notice);
    SocketCommunication::acknowledgeMsg(id);
}



struct Scope {
    QString start;
    QStringList catalogues;
    QString end;
};

// Scopes "2" to "8" but "7" (forms), which has its own steps.
std::optional<Scope> scopeOf(const QString& scope) {
    if (scope == QLatin1String("2"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de personas"), {QStringLiteral("Person")},
                     QStringLiteral("Personas sincronizados")};
    if (scope == QLatin1String("3"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de clientes"), {QStringLiteral("PointOfSale")},
                     QStringLiteral("Clientes sincronizados")};
    if (scope == QLatin1String("4")) // the notice says the prices were synchronised: they are downloaded
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de precios"), {QStringLiteral("Price")},
                     QStringLiteral("Precios sincronizados")};
    if (scope == QLatin1String("5"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de catalogos"),
                     {QStringLiteral("AttendanceStatus"), QStringLiteral("AttendanceStateMachine"),
                      QStringLiteral("StateMachineNode"), QStringLiteral("StateMachineLink"),
                      QStringLiteral("LinkPrerequisite"), QStringLiteral("VisitCategory"), QStringLiteral("Product"),
                      QStringLiteral("Warehouse"), QStringLiteral("SocialGroup")},
                     QStringLiteral("Catalogos sincronizados")};
    if (scope == QLatin1String("6"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de cuentas por cobrar"),
                     {QStringLiteral("AccountsReceivable")}, QStringLiteral("Cuentas por cobrar sincronizadas")};
    if (scope == QLatin1String("8"))
        return Scope{QStringLiteral("Se inicio una sincronizacion remota de origenes de datos"),
                     {QStringLiteral("Datasource")}, QStringLiteral("Origenes de datos sincronizados")};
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
        SocketCommunication::showNotification(QStringLiteral("Se inicio una sincronizacion remota de formularios"));
        co_await Form::getFromServer();
        co_await FormLink::getFromServer();
        SocketCommunication::refreshForms(StringHelper::generateUuid());
    }
    SocketCommunication::acknowledgeMsg(id);
}
} // namespace

QCoro::Task<> updateForm(QStringList f, qint64 id) {
    const Form form = co_await Form::refreshForm(integer(f, 1));
    SocketCommunication::refreshForms(StringHelper::generateUuid());
    SocketCommunication::showNotification(QStringLiteral("El formulario \"%1\" ha sido actualizado").arg(form.formName));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> updateFormLinks(QStringList f, qint64 id) {
    co_await FormLink::refreshFormLink(integer(f, 1));
    SocketCommunication::refreshForms(StringHelper::generateUuid());
    SocketCommunication::acknowledgeMsg(id);
}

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

QCoro::Task<> attendanceStatusDelete(QStringList, qint64 id) {
    const QString notice = QStringLiteral("Un estado de in&out ha sido borrado");
    co_await attendanceStatuses(id, notice);
}

QCoro::Task<> downloadDataOrigin(QStringList f, qint64 id) {
    co_await PushLinks::downloadContentOfOneDatasource(integer(f, 1));
    const auto source = co_await DatasourceDatabaseHandler::getById(integer(f, 1));
    if (source)
        SocketCommunication::showNotification(
            QStringLiteral("El origen de datos \"%1\" ha sido actualizado").arg(source->dataSourceName.value_or(QString())));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> deletePersonProfile(QStringList f, qint64 id) {
    const qint64 serverId = integer(f, 1);
    const auto name = co_await PushLinks::personName(serverId);
    if (!name)
        co_return; // not stored: nothing shown, nothing acknowledged
    const QString path = co_await PushLinks::personFileName(serverId);
    if (QFile::exists(path))
        QFile::remove(path);
    SocketCommunication::showNotification(*name + QStringLiteral(" ha actualizado su foto de perfil"));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> sync(QStringList f, qint64 id) {
    const QString scope = text(f, 2);
    if (scope != QLatin1String("1")) {
        co_await syncScope(scope, id);
        co_return;
    }
    SocketCommunication::showNotification(QStringLiteral("Se inicio una sincronizacion remota del dispositivo"));
    const QStringList nestedScopes{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
                                   QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")};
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
