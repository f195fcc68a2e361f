/*
 * Walks a list of named entities one at a time, runs their downloads and keeps the status lines,
 * bar value and closing message that a screen reads after a changed() signal. sync() marks itself
 * as the running download, turns errors into failed lines and clears the mark at its end. That
 * mark is static, so it decides for every instance whether a sync may start and which object
 * forScreen() hands out. Holders counted by forScreen() and release() decide when such an object
 * goes, and a running sync postpones it. The row counts come from the same list.
 */
#include "screens/shell/initial_download.h"

#include "core/errors.h"
#include "core/text_clip.h"
#include "forms/base_field.h"
#include "forms/form_engine.h"
#include "records/attendance_status.h"
#include "records/catalogue_download.h"
#include "records/datasource.h"
#include "records/form.h"
#include "records/form_link.h"
#include "records/invoice.h"
#include "records/mobile_action.h"
#include "records/person.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/social_group.h"
#include "records/state_machine.h"
#include "records/visit_category.h"
#include "records/warehouse.h"

#include <QPointer>
#include <algorithm>

namespace {

// Fills the fields by name because the struct declares them in another order than these arguments.
// Without a download the entity still gets its status line and its step in sync().
DownloadEntity entity(const QString& name, const QString& table,
                      std::function<QCoro::Task<>()> download = {}) {
    DownloadEntity e;
    e.name = name;
    e.table = table;
    e.download = std::move(download);
    return e;
}

} // namespace

InitialDownload::InitialDownload(QObject* parent) : QObject(parent), _entities(defaultEntities()) {}

// The hooks are read at each call, so one replaced later also takes effect in entity lists built
// earlier. An empty hook is skipped.
std::function<void()> InitialDownload::clearFormulaCache = &BaseField::clearCache;
std::function<int()> InitialDownload::liveFieldCount = &FormEngine::liveFieldCount;

// The order here is the download order. The names also act as keys: sync() picks an entity by its
// name and setStatus() finds its line by it, so two equal names would share one status line.
QList<DownloadEntity> InitialDownload::defaultEntities() {
    QList<DownloadEntity> list{
        entity(QStringLiteral("Acciones moviles"), QStringLiteral("mobileActions"),
               [] { return MobileAction::getFromServer(); }),
        entity(QStringLiteral("Acciones"), QStringLiteral("stateMachineLinks"),
               [] { return StateMachineLink::getFromServer(); }),
        entity(QStringLiteral("Acciones ejecutadas en una visita"), QStringLiteral("executedActions")),
        entity(QStringLiteral("Categorias de visitas"), QStringLiteral("visitCategories"),
               [] { return VisitCategory::getFromServer(); }),
        entity(QStringLiteral("Unidades de producto"), QStringLiteral("productUnits"),
               [] { return ProductUnit::getFromServer(); }),
        entity(QStringLiteral("Campos de un formulario"), QStringLiteral("formFields")),
        entity(QStringLiteral("Campos de un formulario en memoria"), QString()),
        entity(QStringLiteral("Cambios de estado de una actividad"), QStringLiteral("visitChangeStatus")),
        entity(QStringLiteral("Enlaces de formularios"), QStringLiteral("formLinks"),
               [] { return FormLink::getFromServer(); }),
        entity(QStringLiteral("Visitas"), QStringLiteral("visits")),
        entity(QStringLiteral("Formularios diligenciados"), QStringLiteral("formInstances")),
        entity(QStringLiteral("Estados de In and Out"), QStringLiteral("attendanceStatus"),
               [] { return AttendanceStatus::getFromServer(); }),
        entity(QStringLiteral("Estados de procesos"), QStringLiteral("stateMachineNodes"),
               [] { return StateMachineNode::getFromServer(); }),
        entity(QStringLiteral("Estados de In&Out"), QStringLiteral("attendanceStateMachine"),
               [] { return AttendanceStateMachine::getFromServer(); }),
        entity(QStringLiteral("Formularios"), QStringLiteral("forms"), [] { return Form::getFromServer(); }),
        entity(QStringLiteral("Grupos sociales"), QStringLiteral("socialGroups"),
               [] { return SocialGroup::getFromServer(); }),
        entity(QStringLiteral("In&Out"), QStringLiteral("attendance")),
        entity(QStringLiteral("Localizaciones de clientes"), QStringLiteral("geolocations")),
        entity(datasourcesName, QStringLiteral("dataSources")),
        entity(QStringLiteral("Puntos de venta"), QStringLiteral("pointsOfSales"),
               [] { return PointOfSale::getFromServer(); }),
        entity(QStringLiteral("Prerequisitos de una acción"), QStringLiteral("prerequisiteLinks"),
               [] { return LinkPrerequisite::getFromServer(); }),
        entity(QStringLiteral("Productos"), QStringLiteral("products"),
               [] { return Product::getFromServer(); }),
        entity(QStringLiteral("Bodegas"), QStringLiteral("warehouses"),
               [] { return Warehouse::getFromServer(); }),
        entity(QStringLiteral("Unidades de moneda"), QStringLiteral("moneyunits"),
               [] { return MoneyUnit::getFromServer(); }),
        entity(QStringLiteral("Precios"), QStringLiteral("prices"), [] { return Price::getFromServer(); }),
        entity(QStringLiteral("Canales de pago"), QStringLiteral("paymentChannels"),
               [] { return PaymentChannel::getFromServer(); }),
        entity(QStringLiteral("Facturas (encabezados)"), QStringLiteral("invoiceHeaders"),
               [] { return InvoiceHeader::getFromServer(); }),
        entity(QStringLiteral("Facturas (detalles)"), QStringLiteral("invoiceDetails"),
               [] { return InvoiceDetail::getFromServer(); }),
        entity(QStringLiteral("Cuentas por cobrar"), QStringLiteral("accountsReceivable"),
               [] { return AccountsReceivable::getFromServer(); }),
        entity(QStringLiteral("Bancos"), QStringLiteral("banks"), [] { return Bank::getFromServer(); }),
        entity(peopleName, QStringLiteral("people"), [] { return Person::getFromServer(); }),
    };
    // Two names need more than a table and a plain download, and are completed by name here. The
    // data sources get the reporting download, which sync() tries before the plain one. The
    // in-memory fields have no table, so their number comes from the live field hook, or is 0 when
    // that is unset.
    for (auto& e : list) {
        if (e.name == datasourcesName)
            e.downloadWithProgress = [](DownloadEntity::Progress progress) {
                return Datasource::getFromServer(std::move(progress));
            };
        if (e.name == QStringLiteral("Campos de un formulario en memoria"))
            e.count = []() -> QCoro::Task<int> { co_return liveFieldCount ? liveFieldCount() : 0; };
    }
    return list;
}

// Reads the default list, so entities put in with setEntities() do not show up here.
QStringList InitialDownload::entityNames() {
    QStringList names;
    for (const auto& e : defaultEntities())
        names << e.name;
    return names;
}

bool InitialDownload::hasErrors() const {
    if (!_syncStarted)
        return false;
    return std::any_of(_entityStatus.begin(), _entityStatus.end(),
                       [](const DownloadStatus& s) { return s.failed; });
}

void InitialDownload::setShowRowCounts(bool show) {
    if (_showRowCounts == show)
        return;
    _showRowCounts = show;
    emit changed();
}

// Keeps one line per name: a known name is overwritten in place, a new one goes to the end, so the
// lines stand in the order the walk reached them. An empty text with failed false marks an entity
// that has been reached.
void InitialDownload::setStatus(const QString& name, const QString& text, bool failed) {
    for (auto& s : _entityStatus) {
        if (s.name == name) {
            s.text = text;
            s.failed = failed;
            emit changed();
            return;
        }
    }
    _entityStatus.append({name, text, failed});
    emit changed();
}

// A failed count becomes 0 because sync() calls this outside its try block after each entity. An
// error let through there would end the walk with _isSyncing still set, and no later download
// could start.
QCoro::Task<int> InitialDownload::dataSourceCount() {
    try {
        co_return co_await DatasourceDatabaseHandler::getCount();
    } catch (...) {
        co_return 0;
    }
}

// A total of 0 gives an empty bar instead of a division by zero, and the result is capped at 1.
// With 7 steps done of 35 the bar stands at 0.2.
void InitialDownload::updateProgress(double done, int total) {
    _progress = total > 0 ? std::min(1.0, done / double(total)) : 0.0;
    emit changed();
}

// Negative times count as 0 and parts of a second are dropped. 65999 ms gives "01:05"; 3725000 ms
// is 3725 seconds, so 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as "1:02:05".
QString InitialDownload::elapsedText(qint64 ms) {
    const qint64 totalSeconds = std::max<qint64>(0, ms / 1000);
    const qint64 hours = totalSeconds / 3600;
    const qint64 minutes = (totalSeconds / 60) % 60;
    const qint64 seconds = totalSeconds % 60;
    const QString mmss =
        QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(mmss) : mmss;
}

InitialDownload* InitialDownload::forScreen() {
    InitialDownload* download = _running;
    // Only a running download that was itself made here is shared. One created elsewhere belongs
    // to its creator, and counting holders on it would let release() delete it.
    if (!download || !download->_isSyncing || !download->_forScreens) {
        download = new InitialDownload;
        download->_forScreens = true;
    }
    ++download->_holders;
    // A screen that opens again during the download takes back the pending deletion.
    download->_released = false;
    return download;
}

// Must be called once for each forScreen(). With two screens on one download the first call only
// lowers the count to 1; the second reaches 0 and deletes the object, or leaves that to sync()
// while it still runs. The caller must not use the pointer afterwards.
void InitialDownload::release() {
    if (--_holders > 0)
        return;
    if (_isSyncing)
        _released = true;
    else
        delete this;
}

QCoro::Task<> InitialDownload::sync(QString specificEntity, QString strDatasourceId) {
    // One download at a time, whichever screen asks: two would write the same tables at once.
    if (_isSyncing || (_running && _running->_isSyncing))
        co_return;
    // The object may be deleted while the coroutine is suspended, so after each co_await the
    // members are reached only through this guarded pointer until the check behind the loop.
    QPointer<InitialDownload> self(this);
    if (clearFormulaCache)
        clearFormulaCache();
    // Both marks are set before the first co_await, so a second call that comes in while this one
    // is suspended sees them and returns.
    _isSyncing = true;
    _running = this;
    _stopRequested = false;
    _syncStarted = true;
    _entityStatus.clear();
    _syncMessage.clear();
    emit changed();

    QElapsedTimer clock;
    clock.start();
    // A copy, since setEntities() could replace the list, or the object could go, while the loop
    // is suspended on one of its elements.
    const QList<DownloadEntity> entities = _entities;
    const bool oneDatasource = !strDatasourceId.isEmpty();
    // Every name reached counts one step, every data-source definition stored one more, so a
    // walk that got through all its names ends full whatever failed on the way.
    int namesInRun = 0;
    if (!oneDatasource)
        for (const auto& e : entities)
            if (specificEntity.isEmpty() || e.name == specificEntity)
                ++namesInRun;
    int done = 0;
    int reports = 0;

    for (const DownloadEntity& e : entities) {
        if (!self || self->_stopRequested)
            break;
        // With a data source id the whole list is passed over and only the block after the loop
        // works. An entity name that matches nothing also downloads nothing.
        if (oneDatasource || (!specificEntity.isEmpty() && e.name != specificEntity))
            continue;
        if (self)
            self->setStatus(e.name, QString(), false);
        try {
            if (e.downloadWithProgress) {
                // The counters are captured by reference, which holds because they live in this
                // coroutine's frame while it awaits the download. Each report raises both the
                // steps done and the total: with 31 names and 18 done, the first report shows 19
                // of 32.
                auto report = [self, &reports, &done, namesInRun, name = e.name](const QString& text) {
                    ++reports;
                    ++done;
                    if (self) {
                        self->setStatus(name, text, false);
                        self->updateProgress(done, namesInRun + reports);
                    }
                };
                co_await e.downloadWithProgress(report);
            } else if (e.download) {
                // A large catalogue moves the bar while it is written (the bar stays below the
                // step the entity ends with).
                QMetaObject::Connection moving;
                const int sources = co_await dataSourceCount();
                if (self) {
                    // The divisor that the step after the entity uses.
                    const int total = namesInRun + std::max(sources, reports);
                    // The total is fixed when the entity starts, while the share moves inside its
                    // step. With 3 done, a total of 35 and a share of 0.5 the bar shows 3.5 / 35 =
                    // 0.1. The cap of 0.99 leaves the full step to the count after the download.
                    moving = connect(catalogue::DownloadProgress::instance(),
                                     &catalogue::DownloadProgress::progressed, self.data(),
                                     [self, done, total](const QString&, double share, qint64) {
                                         if (self)
                                             self->updateProgress(done + std::clamp(share, 0.0, 0.99), total);
                                     });
                }
                try {
                    co_await e.download();
                } catch (...) {
                    // The connection has to go on the error path too. Left in place, it would keep
                    // setting the bar from this entity's old step while later entities download.
                    disconnect(moving);
                    throw;
                }
                disconnect(moving);
            }
        } catch (...) {
            // The error ends here as a failed line, and the walk goes on with the next entity.
            const QString text = QStringLiteral("Error descargando %1. %2").arg(e.name, currentErrorText());
            if (self)
                self->setStatus(e.name, text, true);
        }
        // Failed entities and names without a download count as a step as well, so the steps match
        // namesInRun.
        ++done;
        const int sources = co_await dataSourceCount();
        if (self)
            self->updateProgress(done, namesInRun + std::max(sources, reports));
    }

    if (oneDatasource) {
        try {
            // The text goes both to the message and to the data sources' line, which an error
            // below then overwrites as failed.
            auto report = [self](const QString& text) {
                if (self) {
                    self->_syncMessage = text;
                    self->setStatus(datasourcesName, text, false);
                }
            };
            if (downloadContentOfOneDatasource)
                co_await downloadContentOfOneDatasource(strDatasourceId, report);
            else
                co_await Datasource::downloadContentOfOneDatasource(strDatasourceId, report);
        } catch (...) {
            const QString text =
                QStringLiteral("Error descargando origen de datos. %1").arg(currentErrorText());
            if (self)
                self->setStatus(datasourcesName, text, true);
        }
    }

    // From here to the end there is no further co_await, so members are used directly. A walk
    // ended by requestStop() also comes through here, which frees _running for the next download.
    if (!self)
        co_return;
    _progress = 1.0;
    _isSyncing = false;
    if (_running == this)
        _running = nullptr;
    _syncMessage =
        QStringLiteral("Descarga finalizada.\nTiempo de ejecucción: ") + elapsedText(clock.elapsed());
    _showRowCounts = false;
    emit changed();
    // The last holder let go during the run, so release() left the deletion to this place. It is
    // deferred to the event loop because this coroutine is still running on the object.
    if (_released)
        deleteLater();
}

// Compares UTF-16 codes without regard to language: "Zona" comes before "acción", and an initial
// "Á" comes after both.
bool InitialDownload::nameLess(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

// Reads no member after copying the list. Errors from the counts are not caught here and reach the
// caller.
QCoro::Task<QList<RowCountItem>> InitialDownload::getEntityRowCounts() {
    QList<RowCountItem> items;
    const QList<DownloadEntity> entities = _entities;
    for (const DownloadEntity& e : entities) {
        int n = 0;
        // A count function wins over the table; an entity with neither shows 0.
        if (e.count)
            n = co_await e.count();
        else if (!e.table.isEmpty())
            n = co_await DatasourceDatabaseHandler::getRowCountOfADatasource(e.table);
        items.append({e.name, n, QString()});
    }
    // Names for a list: read cut, as a server's may run to megabytes.
    const QList<Datasource> sources = co_await DatasourceDatabaseHandler::getAllHeads(TextClip::rowHead);
    for (const Datasource& d : sources) {
        const QString table = d.tableName.value_or(QString());
        // A data source without a table name has nothing to count and is left out.
        if (table.isEmpty())
            continue;
        const int n = co_await DatasourceDatabaseHandler::getRowCountOfADatasource(table);
        items.append({QStringLiteral("Origen de datos: ") + d.dataSourceName.value_or(QString()), n,
                      QString::number(d.serverId.value_or(0))});
    }
    // Equal names keep their order, fixed names ahead of data sources. The prefixed sources land
    // just before "Origenes de datos", as the space after "Origen" has a lower code than "e".
    std::stable_sort(items.begin(), items.end(),
                     [](const RowCountItem& a, const RowCountItem& b) { return nameLess(a.name, b.name); });
    co_return items;
}
