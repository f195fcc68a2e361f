// Every upload kind goes through every path that counts, lists or sends pending records, against
// the stand-in server: a kind that one path leaves out is never sent from there, silently.
#include <gtest/gtest.h>

#include <QLabel>

#include "records/attendance.h"
#include "records/form.h"
#include "records/form_instance.h"
#include "records/import_entity_queue.h"
#include "records/upload_kinds.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/pending_items.h"
#include "screens/shell/pending_items_to_send.h"
#include "support/qstring_printer.h"
#include "support/visit_fixture.h"

namespace {

const QString kUpload = QStringLiteral("UploadEntityCompressed:");
// The records of form rules go by their own operation.
const QString kImportEntity = QStringLiteral("UploadEncodedString");

class UploadKindsTest : public VisitServerFixture {
protected:
    void SetUp() override {
        VisitServerFixture::SetUp();
        PendingItemsToSend::recountDelayMs = 10;
        // Category 3 offers no start link: a visit made on the device without a node is finished.
        db->exec("INSERT INTO pointsOfSales (serverId) VALUES (12); INSERT INTO visitCategories (serverId) "
                 "VALUES (3);");
    }
    void TearDown() override { PendingItemsToSend::recountDelayMs = 2000; }

    // One record of each registered kind that waits to be sent; gives the entity each is uploaded as.
    QHash<QString, QString> storeOneOfEachKind() {
        QHash<QString, QString> entities;
        for (const UploadKind& kind : UploadKinds::all()) {
            const QString entity = storeOne(kind.key);
            if (entity.isEmpty())
                ADD_FAILURE() << "no pending record for the upload kind " << kind.key.toStdString();
            entities.insert(kind.key, entity);
        }
        return entities;
    }

    QString storeOne(const QString& key) {
        if (key == "geo") {
            db->insert("geolocations", {{"_id", 1},
                                        {"comment", "llegada"},
                                        {"socialGroupId", 12},
                                        {"posId", 12},
                                        {"latitude", 4.6097},
                                        {"longitude", -74.0817},
                                        {"isSending", 0},
                                        {"pendingToSend", 1},
                                        {"address", "Cra. 7 # 32-16, Bogotá"}});
            return "GeolocateV2";
        }
        if (key == "attendance") {
            Attendance a;
            a.localId = 1;
            a.comment = "llegué";
            a.socialGroupId = 12;
            a.attendanceStatusId = 3;
            a.latitude = 4.6;
            a.longitude = -74.5;
            a.pendingToSend = 1;
            a.timeStamp = "03/14/2025 08:00:00";
            runTask(AttendanceDatabaseHandler().add(a));
            return "AttendanceV2";
        }
        if (key == "forms") {
            Form form;
            form.serverId = 502;
            form.formVersion = 3;
            form.formName = "Pedido";
            form.formXML = "<form/>";
            form.published = 1;
            form.originalFormId = 71;
            runTask(FormDatabaseHandler().add(form));
            FormInstance f = runTask(FormInstance::createNewFormInstance(71, 902, 7002));
            f.formXML = "<form><v>1</v></form>";
            f.pendingToSend = 1;
            f.formLinkIdUsedToOpenTheForm = 902;
            runTask(FormInstanceDatabaseHandler().update(f));
            return "formInstanceV5";
        }
        if (key == "importEntity") {
            runTask(ImportEntityQueue::add("tok-805", "Error al enviar",
                                           {"<producto><codigo>P00001</codigo></producto>"}));
            return kImportEntity;
        }
        if (key == "visitStatus") {
            Visit v = serverVisit(7001, "05/13/2024 08:00");
            v.nodeGUID = "N2";
            store(v);
            addChange(7001, "L-go");
            return "changeVisitStatusStateMachineV4";
        }
        if (key == "visits") {
            // Made without a connection, so it waits for its upload.
            server.misbehave("connectivity", "status", {{"status", 503}});
            Visit v;
            v.posId = 12;
            v.description = "Entrega";
            v.categoryId = 3;
            v.startScheduled = "05/13/2024 08:00";
            v.endScheduled = "05/13/2024 09:00";
            v.personId = 77;
            EXPECT_GE(runTask(VisitDatabaseHandler().addWithOfflineSupport(v)), 0);
            server.clearMisbehaviour("connectivity");
            return "addVisitV2";
        }
        return {};
    }

    int received(const QString& entity) const {
        return server.requests(entity == kImportEntity ? entity : kUpload + entity).size();
    }
};

QLabel* labelIn(QWidget* row, const QString& name) {
    for (auto* label : row->findChildren<QLabel*>())
        if (label->objectName() == name)
            return label;
    return nullptr;
}

} // namespace

TEST_F(UploadKindsTest, EveryKindIsCountedListedAndWarnedOf) {
    storeOneOfEachKind();
    const int kinds = int(UploadKinds::all().size());

    const PendingItems::Counts counts = runTask(PendingItems::countByKind());
    for (const UploadKind& kind : UploadKinds::all())
        EXPECT_EQ(counts.byKind.value(kind.key, -1), 1) << kind.key.toStdString();
    EXPECT_EQ(counts.total(), kinds);
    // What a change of environment would lose.
    EXPECT_EQ(runTask(ConfigurationForm::pendingRecordCount()), kinds);

    PendingItemsToSend screen;
    ASSERT_TRUE(waitUntil([&] { return screen.count(UploadKinds::all().last().key) == 1; }));
    for (const UploadKind& kind : UploadKinds::all()) {
        auto* row = screen.findChild<QWidget*>("row_" + kind.key);
        ASSERT_NE(row, nullptr) << kind.key.toStdString();
        ASSERT_NE(labelIn(row, "count"), nullptr) << kind.key.toStdString();
        EXPECT_EQ(labelIn(row, "count")->text(), "1 pendientes") << kind.key.toStdString();
        EXPECT_EQ(labelIn(row, "")->text(), kind.label);
    }
}

TEST_F(UploadKindsTest, TheResendSendsEveryKind) {
    const QHash<QString, QString> entities = storeOneOfEachKind();

    // The home screen's resend, the same run the push link starts on every connect.
    runTask(PendingItems::sendUnsentItemsToServer());
    ASSERT_TRUE(waitUntil([&] { return runTask(ConfigurationForm::pendingRecordCount()) == 0; }, 20000))
        << "left: " << runTask(ConfigurationForm::pendingRecordCount());
    // Each record went out once, though uploads that run side by side take some kinds along.
    for (const UploadKind& kind : UploadKinds::all())
        EXPECT_EQ(received(entities.value(kind.key)), 1) << kind.key.toStdString();
    EXPECT_EQ(runTask(PendingItems::countByKind()).total(), 0);
}

TEST_F(UploadKindsTest, ATapOnARowSendsItsKind) {
    PendingItemsToSend screen;
    // One kind at a time: some uploads take others along (the forms go with their visit's changes).
    for (const UploadKind& kind : UploadKinds::all()) {
        SCOPED_TRACE(kind.key.toStdString());
        const QString entity = storeOne(kind.key);
        ASSERT_FALSE(entity.isEmpty()) << "no pending record for this upload kind";
        runTask(screen.loadPendingItemsCount());
        ASSERT_EQ(screen.count(kind.key), 1);
        ASSERT_EQ(received(entity), 0);
        runTask(screen.syncSpecificType(kind.key));
        EXPECT_EQ(received(entity), 1);
        EXPECT_EQ(screen.count(kind.key), 0);
    }
}
