/*
 * Applies the server's record pushes to the local store: visits, categories, state machines,
 * mobile actions, points of sale, products, invoices and data sources. A handler turns the
 * message's numbered text fields into a record, then runs a body on one shared queue that looks up
 * the stored row and decides between add, overwrite and delete. What the body finds out comes back
 * through a shared pointer, and it steers the notices and screen refreshes that follow. The
 * acknowledgement comes last, after the write has been awaited, so a handler left by an exception
 * has not acknowledged its message and the server's next copy is handled afresh.
 */
#include "core/debug_log.h"
#include "core/record_text.h"
#include "core/string_helper.h"
#include "records/catalogue_download.h"
#include "records/datasource.h"
#include "records/form_engine_hooks.h"
#include "records/invoice.h"
#include "records/mobile_action.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/state_machine.h"
#include "records/visit.h"
#include "records/visit_category.h"
#include "store/database_handler.h"
#include "store/database_queue.h"
#include "store/user.h"
#include "sync/push_handlers.h"
#include "sync/socket_communication.h"

#include <memory>

namespace PushHandlers {
namespace {
// The local key column is _id in some tables and localId in others; the key name given to
// updateWithoutKey has to be the one the target table uses, or the row's key gets written over.
const QString idColumn = QStringLiteral("_id");
const QString localIdColumn = QStringLiteral("localId");
const QString serverIdColumn = QStringLiteral("serverId");
const QString invoiceHeaderIdColumn = QStringLiteral("invoiceHeaderId");
const QString invoiceDetailIdColumn = QStringLiteral("invoiceDetailId");

// One queue for every record push: a look-up and its write never interleave with another
// push's, so two pushes of one new record cannot both add it, nor two new nodes take one _id.
DatabaseQueue& pushQueue() {
    // Built at the first push and shared by all later ones; a queue per call or per record type
    // would lose the ordering between pushes.
    static DatabaseQueue queue;
    return queue;
}

// Writes a pushed record over the rows of its server id, leaving the rows' own key alone (a
// table may hold two rows of one server id).
QCoro::Task<int> updateWithoutKey(QString table, sql::ColumnValues values, QString keyColumn,
                                  QString whereColumn, qint64 whereValue) {
    // A pushed record has no valid local key: the mobile action and invoice records arrive here
    // with localId -1. Taking the column out of the values keeps that -1 from replacing the keys
    // of the stored rows.
    values.removeIf([&](const auto& column) { return column.first == keyColumn; });
    auto* db = co_await DatabaseHandler::database();
    // The column name is quoted into the SQL text and the value is bound to the placeholder. The
    // update reaches every row with that server id, and its result is handed back, though the
    // callers in these handlers do not look at it.
    co_return db->update(table, values, sql::Database::quoteIdentifier(whereColumn) + QStringLiteral(" = ?"),
                         {qlonglong(whereValue)});
}

// Runs a handler's look-up-and-write on the push queue, once no catalogue is being written: the
// catalogue's swap would drop a record written meanwhile.
template <typename Body> QCoro::Task<> serialised(Body body) {
    // A lambda coroutine reads its captures through the closure object, not from its own frame.
    // Body is therefore copied into work, and work is a named local that lives until the await
    // below ends.
    auto work = [body]() -> QCoro::Task<> {
        // The wait happens inside the queue's turn. Waiting before enqueueing would not do, since
        // another catalogue could start while this push was still in line. Pushes behind this one
        // wait with it, which keeps their order.
        co_await catalogue::settled();
        co_await body();
    };
    // Callers go on to their notices and acknowledgement after this await, so by then the body has
    // run.
    co_await pushQueue().enqueue(work);
}

// Stores a pushed record on the push queue: added when its id is new, else written over the
// stored rows of that id.
template <typename Handler, typename Record>
QCoro::Task<> addOrOverwrite(Record pushed, qint64 pushedId, QString idColumn, QString what) {
    // Captured by value, since the body runs later, on the queue's turn. Handler must offer table,
    // getById and an add that returns a negative number on failure; Record must offer toMap.
    auto body = [pushed, pushedId, idColumn, what]() -> QCoro::Task<> {
        Handler handler;
        const auto stored = co_await handler.getById(pushedId);
        if (!stored) {
            // A negative result is turned into an exception, so the caller does not reach its
            // acknowledgement as if the record were stored.
            const qint64 added = co_await handler.add(pushed);
            if (added < 0)
                throw PelmoError(QStringLiteral("the %1 could not be stored").arg(what));
        } else {
            // No merging here: whatever toMap yields replaces the stored values, except localId.
            // It therefore suits records whose message carries all that has to be kept; visits,
            // points of sale and products merge with the stored row in their own bodies instead.
            co_await updateWithoutKey(Handler::table, pushed.toMap(), localIdColumn, idColumn, pushedId);
        }
    };
    co_await serialised(body);
}

// Fields 1 to 8 are common to both visit messages. The extended one goes on with the three info
// texts, the version and the person in fields 9 to 13; the short one names no person, so the visit
// is given to the current user with version 0 and null texts.
Visit visitFrom(const QStringList& f, bool extended) {
    Visit v;
    v.serverId = integer(f, 1);
    v.startScheduled = text(f, 2);
    v.endScheduled = text(f, 3);
    v.categoryId = integer(f, 4);
    v.description = text(f, 5);
    v.posId = integer(f, 6);
    v.nodeGUID = text(f, 7);
    v.nodeName = text(f, 8);
    if (extended) {
        v.showInfo = text(f, 9);
        v.passInfo = text(f, 10);
        v.fillInfo = text(f, 11);
        v.version = integer(f, 12);
        v.personId = integer(f, 13);
    } else {
        v.personId = User::personId;
        v.version = 0;
        v.showInfo = QString();
        v.passInfo = QString();
        v.fillInfo = QString();
    }
    // These three are not in the message, and storeVisit does not take them from the stored row
    // either, so the merged visit carries 0 for each.
    v.pendingToSend = 0;
    v.createdOffline = 0;
    v.syncStatus = 0;
    return v;
}

// Shared by both visit messages. The stored visit is read inside the queue's turn, so the values
// merged from it cannot be changed by another push before the write.
QCoro::Task<> storeVisit(Visit visit, qint64 id) {
    auto body = [visit]() -> QCoro::Task<> {
        VisitDatabaseHandler handler;
        // The dereference relies on visitFrom, which sets serverId in both forms of the message.
        const std::optional<Visit> stored = co_await handler.getById(*visit.serverId);
        Visit merged = visit;
        if (stored) {
            // What the message does not carry keeps its stored value.
            merged.localId = stored->localId;
            merged.latitude = stored->latitude;
            merged.longitude = stored->longitude;
            merged.orden = stored->orden;
            merged.ongoing = stored->ongoing;
        }
        // Gets both the earlier visit, empty when the id is new, and the merged one, so the choice
        // between adding and updating is made there.
        co_await Visit::addOrUpdateVisitFromServer(stored, merged);
    };
    co_await serialised(body);
    SocketCommunication::showNotification(QStringLiteral("La agenda ha cambiado"));
    SocketCommunication::refreshAgenda(
        VisitNotification(std::make_shared<const Visit>(visit), QStringLiteral("update")));
    SocketCommunication::acknowledgeMsg(id);
}

// createPos picks the layout of the creation message: there the price list and payment term fall
// back to -1, and the discount flag of field 27 is not read but set to 0. Field 26 is skipped here
// because it is the active flag, which pointOfSalesPush reads itself. taxFree is in neither
// layout; its 0 stands for a new point, and updatePointOfSale puts the stored value back for a
// known one.
PointOfSale pointOfSaleFrom(const QStringList& f, bool createPos) {
    PointOfSale p;
    p.serverId = integer(f, 1);
    p.PointOfSalesCode = text(f, 2);
    p.PointOfSalesName = text(f, 3);
    p.Neighborhood = text(f, 4);
    p.Address = text(f, 5);
    p.City = text(f, 6);
    p.Phone1 = text(f, 7);
    p.Phone2 = text(f, 8);
    p.Phone3 = text(f, 9);
    p.Latitude = text(f, 10);
    p.Longitude = text(f, 11);
    p.PointOfSaleTypeName = text(f, 12);
    p.customerId = integer(f, 13);
    p.CustomerCode = text(f, 14);
    p.CustomerName = text(f, 15);
    p.CustomerDescription = text(f, 16);
    p.DocumentType = text(f, 17);
    p.DocID = text(f, 18);
    p.PriceListHeaderId = createPos ? integerOr(f, 19, -1) : integer(f, 19);
    p.DefaultPaymentTermId = createPos ? integerOr(f, 20, -1) : integer(f, 20);
    p.website = text(f, 21);
    p.customerStatusName = text(f, 22);
    p.DefaultPaymentTermName = text(f, 23);
    p.PriceListName = text(f, 24);
    p.bonifica = flagTrue(f, 25) ? 1 : 0;
    p.discountsPerCategory = createPos ? 0 : (flagTrue(f, 27) ? 1 : 0);
    p.taxFree = 0;
    return p;
}

// The pushed point over the stored one: what the message does not carry stays as stored.
QCoro::Task<int> updatePointOfSale(PointOfSale pushed, const PointOfSale& stored, bool carriesDiscounts) {
    // Stored is a reference into the caller's look-up result, so this task has to be awaited while
    // that result is alive, as both callers do.
    pushed._id = stored._id;
    pushed.taxFree = stored.taxFree;
    // Without this, a creation message for a point that is already stored would reset its
    // discountsPerCategory to the 0 that pointOfSaleFrom filled in.
    if (!carriesDiscounts)
        pushed.discountsPerCategory = stored.discountsPerCategory;
    co_return co_await updateWithoutKey(PointOfSaleDatabaseHandler::table, pushed.toMap(), idColumn,
                                        serverIdColumn, pushed.serverId);
}

// The active flag and the look-up together decide: stored and active overwrites, stored and
// inactive deletes, unknown and active adds, unknown and inactive does nothing. withDiscountLog
// changes nothing in the store; it adds a debug line.
QCoro::Task<> pointOfSalesPush(QStringList f, qint64 id, bool withDiscountLog) {
    const bool active = flagTrue(f, 26); // read before anything else
    PointOfSale pushed = pointOfSaleFrom(f, false);
    // The body is copied on its way into the queue and a by-value capture is constant inside it.
    // All copies share this one string, so what the body writes is readable here after the await.
    auto notice = std::make_shared<QString>();
    auto body = [pushed, active, notice]() -> QCoro::Task<> {
        PointOfSaleDatabaseHandler handler;
        const auto stored = co_await handler.getById(pushed.serverId);
        if (stored && active) {
            co_await updatePointOfSale(pushed, *stored, true);
            *notice = QStringLiteral("Un cliente ha sido actualizado.");
        } else if (stored) {
            co_await handler.deletePointOfSale(pushed.serverId);
            *notice = QStringLiteral("Un cliente ha sido borrado.");
        } else if (active) {
            const qint64 added = co_await handler.add(pushed);
            if (added < 0)
                throw PelmoError(QStringLiteral("the point of sale could not be stored"));
            *notice = QStringLiteral("Un cliente ha sido creado.");
        }
    };
    co_await serialised(body);
    // An empty notice means that an inactive point was not stored anyway. There is nothing to show
    // or refresh, but the message is still acknowledged below, or the server would go on sending
    // it.
    if (!notice->isEmpty()) {
        if (withDiscountLog)
            DebugLog::print(pushed.PointOfSalesName + (active ? QStringLiteral(" ha sido actualizado")
                                                              : QStringLiteral(" ha sido borrado")));
        SocketCommunication::showNotification(*notice);
        SocketCommunication::refreshPointOfSale(PointOfSaleNotification{});
    }
    SocketCommunication::acknowledgeMsg(id);
}

// Counts from 0, unlike the other record readers, because it is given the pieces of the split
// payload and not the message's own fields.
InvoiceHeader invoiceHeaderFrom(const QStringList& f) {
    InvoiceHeader h;
    // Has no meaning as a key: when the header is already stored, addOrOverwrite leaves localId
    // out of the update and the row keeps its own.
    h.localId = -1;
    h.invoiceHeaderId = integer(f, 0);
    h.date = text(f, 1);
    h.number = text(f, 2);
    h.customerCode = text(f, 3);
    h.customerName = text(f, 4);
    h.deliveryCityCode = text(f, 5);
    h.deliveryStateCode = text(f, 6);
    h.deliveryCountryCode = text(f, 7);
    h.deliveryAddress = text(f, 8);
    h.deliveryCityName = text(f, 9);
    h.deliveryStateName = text(f, 10);
    h.deliveryCountryName = text(f, 11);
    h.customerPhones = text(f, 12);
    h.contactNames = text(f, 13);
    h.contactPhones = text(f, 14);
    h.contactMails = text(f, 15);
    h.subTotal = decimal(f, 16);
    h.discountValue = decimal(f, 17);
    h.taxes = decimal(f, 18);
    h.total = decimal(f, 19);
    h.paymentDueDate = text(f, 20);
    h.deliveryDate = text(f, 21);
    h.paymentTermName = text(f, 22);
    h.moneyUnitCode = text(f, 23);
    h.moneyUnitName = text(f, 24);
    h.comments = text(f, 25);
    h.paymentTermId = integer(f, 26);
    h.vendorCode = text(f, 27);
    h.cancelled = text(f, 28);
    return h;
}
} // namespace

// ---- visits ----------------------------------------------------------------------------------
QCoro::Task<> createOrUpdateActivity(QStringList f, qint64 id) {
    co_await storeVisit(visitFrom(f, false), id);
}

QCoro::Task<> createOrUpdateActivityExtendedV3(QStringList f, qint64 id) {
    try {
        const Visit visit = visitFrom(f, true);
        // The person is compared before anything is queued. Leaving here also skips the
        // acknowledgement, which is sent inside storeVisit.
        if (visit.personId != User::personId)
            co_return; // another person's visit: nothing written, nothing acknowledged
        co_await storeVisit(visit, id);
    } catch (...) {
        // Logs and throws on, so the caller sees the same failure as from a handler without a
        // catch. The try covers the reading of the fields as well as the write.
        DebugLog::print(QStringLiteral("Error in createOrUpdateActivityExtendedV3: ") + currentErrorText());
        throw;
    }
}

QCoro::Task<> deleteVisit(QStringList f, qint64 id) {
    const qint64 serverId = integer(f, 1);
    // An id that is not stored is no error: a delete that comes a second time changes nothing and
    // is acknowledged like the first.
    auto body = [serverId]() -> QCoro::Task<> {
        VisitDatabaseHandler handler;
        const auto stored = co_await handler.getById(serverId);
        if (stored)
            co_await handler.delete_(*stored);
    };
    co_await serialised(body);
    SocketCommunication::showNotification(QStringLiteral("La agenda ha cambiado"));
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, QStringLiteral("delete")));
    SocketCommunication::acknowledgeMsg(id);
}

// ---- visit categories and state machines -----------------------------------------------------
QCoro::Task<> createOrUpdateVisitCategory(QStringList f, qint64 id) {
    VisitCategory pushed;
    pushed.serverId = integer(f, 1);
    pushed.name = text(f, 2);
    pushed.active = flagTrue(f, 3);
    auto body = [pushed]() -> QCoro::Task<> {
        VisitCategoryDatabaseHandler handler;
        const auto stored = co_await handler.getById(pushed.serverId);
        // A known category is first overwritten, and if the push marks it inactive,
        // deleteByCategoryServerId is then called for it. An unknown one is added when active and
        // otherwise ignored; in each case the notice and the acknowledgement follow.
        if (stored) {
            VisitCategory merged = pushed;
            merged._id = stored->_id;
            co_await updateWithoutKey(VisitCategoryDatabaseHandler::table, merged.toMap(), idColumn,
                                      serverIdColumn, pushed.serverId);
            if (!pushed.active)
                co_await handler.deleteByCategoryServerId(pushed.serverId);
        } else if (pushed.active) {
            co_await handler.add(pushed);
        }
    };
    co_await serialised(body);
    SocketCommunication::showNotification(QStringLiteral("Una categoria de visita ha cambiado."));
    SocketCommunication::refreshAgenda(
        VisitNotification(nullptr, QStringLiteral("createOrUpdateVisitCategory")));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> createOrUpdateStateNode(QStringList f, qint64 id) {
    StateMachineNode pushed;
    pushed.serverId = integer(f, 1);
    pushed.serverVisitCategoryId = integer(f, 2);
    pushed.name = text(f, 3);
    pushed.nodeGUID = text(f, 4);
    auto body = [pushed]() -> QCoro::Task<> {
        StateMachineNodeDatabaseHandler handler;
        // Nodes are matched by GUID and not by server id, so a push with a known GUID and a new
        // serverId overwrites the stored node instead of adding a second one.
        const auto stored = co_await handler.getByGUID(pushed.nodeGUID);
        StateMachineNode node = pushed;
        if (!stored) {
            auto* db = co_await DatabaseHandler::database();
            // The new _id is worked out from the table, so it has to be taken and used in the same
            // queue turn. Moved out of the body, the number could already be in use when the add
            // runs.
            node._id = DatabaseHandler::nextId(*db, StateMachineNodeDatabaseHandler::table, idColumn, 0);
            const qint64 added = co_await handler.add(node);
            if (added < 0)
                throw PelmoError(QStringLiteral("the state node could not be stored"));
        } else {
            // handler.update is given the whole node, so the stored _id has to be filled in first;
            // the pushed node does not carry one.
            node._id = stored->_id;
            co_await handler.update(node);
        }
    };
    co_await serialised(body);
    SocketCommunication::showNotification(QStringLiteral("La configuración de procesos ha cambiado."));
    SocketCommunication::refreshAgenda(VisitNotification(nullptr, QStringLiteral("createOrUpdateStateNode")));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> deleteStateMachine(QStringList f, qint64 id) {
    try {
        const qint64 categoryId = integer(f, 1);
        auto body = [categoryId]() -> QCoro::Task<> {
            StateMachineLinkDatabaseHandler links;
            // Links go before nodes; if this call throws, the nodes are not touched. Both calls go
            // by category id, so a repeated message simply runs them again.
            co_await links.deleteAllByCategoryId(categoryId);
            StateMachineNodeDatabaseHandler nodes;
            co_await nodes.deleteAllByCategoryId(categoryId);
        };
        co_await serialised(body);
    } catch (...) {
        // Logged and thrown on, which also keeps control from reaching the acknowledgement after
        // the try block.
        DebugLog::print(QStringLiteral("Error in deleteStateMachine: ") + currentErrorText());
        throw;
    }
    SocketCommunication::acknowledgeMsg(id);
}

// ---- mobile actions --------------------------------------------------------------------------
QCoro::Task<> createOrUpdateMobileAction(QStringList f, qint64 id) {
    MobileAction pushed;
    pushed.localId = -1;
    pushed.serverId = integer(f, 1);
    pushed.originalFormId = integer(f, 2);
    pushed.whenCondition = text(f, 3);
    pushed.orden = integer(f, 4);
    pushed.propertyThatTriggers = text(f, 5);
    pushed.type = text(f, 6);
    pushed.propertyToUpdate = text(f, 7);
    pushed.sqlStatement = text(f, 8);
    pushed.errorMessage = text(f, 9);
    pushed.description = text(f, 11);
    pushed.remoteEmail = text(f, 12);
    pushed.tableName = text(f, 13);
    pushed.showMessage = text(f, 15);
    pushed.tableNameToRefresh = text(f, 16);
    pushed.xml = text(f, 17);
    pushed.token = text(f, 18);
    pushed.whenUpdate = text(f, 19);
    co_await addOrOverwrite<MobileActionDatabaseHandler>(pushed, pushed.serverId, serverIdColumn,
                                                         QStringLiteral("mobile action"));
    SocketCommunication::showNotification(QStringLiteral("Una acción movil ha cambiado"));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> deleteMobileAction(QStringList f, qint64 id) {
    const qint64 serverId = integer(f, 1);
    // Lets the notice depend on whether a row was really there. The acknowledgement does not
    // depend on it, so a delete for an unknown action is finished too.
    auto deleted = std::make_shared<bool>(false);
    auto body = [serverId, deleted]() -> QCoro::Task<> {
        MobileActionDatabaseHandler handler;
        const auto stored = co_await handler.getById(serverId);
        if (stored) {
            co_await handler.delete_(serverId);
            *deleted = true;
        }
    };
    co_await serialised(body);
    if (*deleted)
        SocketCommunication::showNotification(QStringLiteral("Una acción movil ha sido borrada"));
    SocketCommunication::acknowledgeMsg(id);
}

// ---- points of sale --------------------------------------------------------------------------
QCoro::Task<> createPOS(QStringList f, qint64 id) {
    const PointOfSale pushed = pointOfSaleFrom(f, true);
    auto notice = std::make_shared<QString>();
    // Unlike pointOfSalesPush there is no active flag: the point is added or overwritten, and both
    // paths set the notice, so it needs no check for empty before it is shown.
    auto body = [pushed, notice]() -> QCoro::Task<> {
        PointOfSaleDatabaseHandler handler;
        const auto stored = co_await handler.getById(pushed.serverId);
        if (!stored) {
            const qint64 added = co_await handler.add(pushed);
            if (added < 0)
                throw PelmoError(QStringLiteral("the point of sale could not be stored"));
            *notice = QStringLiteral("Un cliente ha sido creado.");
        } else {
            // False because this message carries no discount flag; the stored one is kept.
            co_await updatePointOfSale(pushed, *stored, false);
            *notice = QStringLiteral("Un cliente ha sido actualizado.");
        }
    };
    co_await serialised(body);
    SocketCommunication::showNotification(*notice);
    SocketCommunication::refreshPointOfSale(PointOfSaleNotification{});
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> createOrUpdatePointOfSale(QStringList f, qint64 id) {
    co_await pointOfSalesPush(f, id, false);
}

QCoro::Task<> createOrUpdatePointOfSaleWithDiscountPerCategory(QStringList f, qint64 id) {
    co_await pointOfSalesPush(f, id, true);
}

QCoro::Task<> deletePOS(QStringList f, qint64 id) {
    const qint64 serverId = integer(f, 1);
    // A point that is not stored is passed over without error, so a repeated delete still reaches
    // its acknowledgement.
    auto body = [serverId]() -> QCoro::Task<> {
        PointOfSaleDatabaseHandler handler;
        const auto stored = co_await handler.getById(serverId);
        if (stored)
            co_await handler.deletePointOfSale(serverId);
    };
    co_await serialised(body);
    SocketCommunication::showNotification(QStringLiteral("Un cliente ha sido eliminado."));
    SocketCommunication::refreshPointOfSale(PointOfSaleNotification{});
    SocketCommunication::acknowledgeMsg(id);
}

// ---- products --------------------------------------------------------------------------------
// The server puts the active flag after the eighteen record fields.
QCoro::Task<> createOrUpdateProduct(QStringList f, qint64 id) {
    Product pushed;
    pushed.serverId = integer(f, 1);
    pushed.Code = text(f, 2);
    pushed.Name = text(f, 3);
    pushed.ProductCategoryName = text(f, 4);
    pushed.ProductTypeName = text(f, 5);
    pushed.ProductGroupName = text(f, 6);
    pushed.ProductUnitName = text(f, 7);
    pushed.ProductLineName = text(f, 8);
    pushed.tax = decimalOr(f, 9, 0);
    pushed.MustBeCheckedInExhibition = flagTrue(f, 10) ? 1 : 0;
    pushed.IsProductOfTheCompetition = flag1(f, 11) ? 1 : 0;
    pushed.CompetitionCompanyId = integer(f, 12);
    pushed.SimilId = integer(f, 13);
    // Falls back to -1, while the tax fields fall back to 0.
    pushed.productCategoryId = integerOr(f, 14, -1);
    pushed.tax1 = decimalOr(f, 15, 0);
    pushed.tax2 = decimalOr(f, 16, 0);
    pushed.tax3 = decimalOr(f, 17, 0);
    pushed.tax4 = decimalOr(f, 18, 0);
    const bool active = flagTrue(f, 19);
    auto posted = std::make_shared<bool>(false);
    // Four cases: active and unknown adds, active and known overwrites, inactive and known
    // deletes, inactive and unknown leaves posted false. In that last case the product refresh is
    // skipped, but the general notice and the acknowledgement are still sent.
    auto body = [pushed, active, posted]() -> QCoro::Task<> {
        ProductDatabaseHandler handler;
        const auto stored = co_await handler.getById(*pushed.serverId);
        if (active && !stored) {
            const qint64 added = co_await handler.add(pushed);
            if (added < 0)
                throw PelmoError(QStringLiteral("the product could not be stored"));
            *posted = true;
        } else if (active) {
            Product merged = pushed;
            merged._id = stored->_id;
            // The four numbered taxes of the message count for a new product alone; a known one
            // keeps its own. With tax1 stored as 5 and pushed as 8, the row stays at 5, while tax
            // from field 9 is replaced by the pushed value.
            merged.tax1 = stored->tax1;
            merged.tax2 = stored->tax2;
            merged.tax3 = stored->tax3;
            merged.tax4 = stored->tax4;
            co_await updateWithoutKey(ProductDatabaseHandler::table, merged.toMap(), idColumn, serverIdColumn,
                                      *pushed.serverId);
            *posted = true;
        } else if (stored) {
            co_await handler.delete_(*pushed.serverId);
            *posted = true;
        }
    };
    co_await serialised(body);
    if (*posted)
        SocketCommunication::refreshProduct(ProductNotification{});
    SocketCommunication::showNotification(QStringLiteral("La configuración de productos ha cambiado."));
    SocketCommunication::acknowledgeMsg(id);
}

// ---- invoices --------------------------------------------------------------------------------
QCoro::Task<> createOrUpdateInvoiceHeader(QStringList f, qint64 id) {
    // The whole header travels in one message field, which is split here into the zero-based
    // pieces that invoiceHeaderFrom expects.
    const QStringList items = payload(f, 1).split(RecordText::separator);
    const InvoiceHeader pushed = invoiceHeaderFrom(items);
    co_await addOrOverwrite<InvoiceHeaderDatabaseHandler>(
        pushed, pushed.invoiceHeaderId, invoiceHeaderIdColumn, QStringLiteral("invoice header"));
    SocketCommunication::showNotification(QStringLiteral("Un encabezado de factura ha cambiado"));
    SocketCommunication::acknowledgeMsg(id);
}

QCoro::Task<> createOrUpdateInvoiceDetail(QStringList f, qint64 id) {
    const QStringList l = payload(f, 1).split(RecordText::separator);
    // Each invoice line takes 11 pieces. The bound is size minus 1 so that a separator at the end
    // adds no line: two lines with one give 23 pieces, and i runs 0, 11 and stops at 22. Without
    // it there are 22 pieces and i stops at 22 as well. An empty payload splits into one empty
    // piece, so the loop does not run at all.
    for (int i = 0; i < l.size() - 1; i += 11) {
        InvoiceDetail line;
        line.localId = -1;
        line.invoiceHeaderId = integer(l, i);
        line.invoiceDetailId = integer(l, i + 1);
        line.productId = integer(l, i + 2);
        line.productCode = text(l, i + 3);
        line.productDescription = text(l, i + 4);
        line.quantity = integer(l, i + 5);
        line.price = decimal(l, i + 6);
        line.subtotalDetail = decimal(l, i + 7);
        line.discount = decimal(l, i + 8);
        line.endPrice = decimal(l, i + 9);
        line.lineNumber = integer(l, i + 10);
        // Each line is its own turn on the queue, so other pushes may run between two lines. If a
        // later line throws, the earlier ones stay stored but the message is not acknowledged; the
        // next copy finds them by invoiceDetailId and overwrites them instead of adding them
        // twice.
        co_await addOrOverwrite<InvoiceDetailDatabaseHandler>(
            line, line.invoiceDetailId, invoiceDetailIdColumn, QStringLiteral("invoice line"));
        SocketCommunication::showNotification(QStringLiteral("Un detalle de factura ha cambiado"));
    }
    // Once for the whole message, after its last line is stored; acknowledging inside the loop
    // would report lines that are still to be written.
    SocketCommunication::acknowledgeMsg(id);
}

// ---- data sources ----------------------------------------------------------------------------
QCoro::Task<> deleteDataOrigin(QStringList f, qint64 id) {
    const qint64 serverId = integer(f, 1);
    auto deleted = std::make_shared<bool>(false);
    // Leaving the body early for an unknown source ends the queued work and not the handler, so
    // the acknowledgement is still sent.
    auto body = [serverId, deleted]() -> QCoro::Task<> {
        DatasourceDatabaseHandler handler;
        const auto stored = co_await handler.getById(serverId);
        if (!stored)
            co_return;
        // A source over a fixed table has no table of its own; the fixed table stays (and the
        // drop refuses reserved names whatever the flag says).
        if (stored->referencesPelmoTable.value_or(-1) == 0)
            co_await handler.dropDatasourceTable(*stored);
        // The row goes after its table: if the drop throws, the row is still there, and the next
        // copy of the message finds the source and tries again. A source whose
        // referencesPelmoTable is unset counts as -1 and loses its row but no table.
        co_await handler.delete_(*stored);
        *deleted = true;
    };
    co_await serialised(body);
    if (*deleted) {
        // Called after the queued work has ended, so that the form engine hears of the change once
        // the table and the row are gone.
        FormEngineHooks::datasourceTablesChanged();
        SocketCommunication::showNotification(QStringLiteral("Un origen de datos ha sido borrado"));
    }
    SocketCommunication::acknowledgeMsg(id);
}
} // namespace PushHandlers
