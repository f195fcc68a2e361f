/*
 * Drives the attendance screen through its real route, with fields, buttons and dialogs used as a
 * person would, and checks what ends up in the settings, the attendance table and the server's
 * records. The fixture seeds a small status graph, two groups and one attendance row, and fixes
 * the clock. A test arranges stored state first, since the screen builds its fields from it on
 * opening, then calls open() and usually report(). Opening needs attendance row 1, which a
 * delivered report removes, so a test that opens the screen again after one has to insert that row
 * anew.
 */
#include "screens/visit_screens_fixture.h"

#include "controls/fake_pickers.h"
#include "controls/picture_widget.h"

#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_picture_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "records/attendance.h"
#include "screens/agenda/in_out.h"
#include "screens/shell/shell_routes.h"
#include "support/store_fixtures.h"
#include "sync/socket_communication.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

class InOutScreen : public VisitScreens {
protected:
    void SetUp() override {
        VisitScreens::SetUp();
        // serverId, name, available, defaultStatus, next, from: 1 -> {2, 4}; 2 -> 3; 3 -> 4; 4 is last.
        const QList<QVariantList> machine{{1, "Inicio de jornada", 1, 1, 1, 0},
                                          {2, "Almuerzo", 0, 0, 2, 1},
                                          {4, "Fin de jornada", 0, 0, 4, 1},
                                          {3, "Regreso de almuerzo", 1, 0, 3, 2},
                                          {4, "Fin de jornada", 0, 0, 4, 3}};
        // Each row is an edge of the graph, not a status: status 4 appears twice because it can
        // follow both 1 and 3. The row with from 0 and defaultStatus 1 is the entry point, offered
        // while no status has been reported.
        for (const auto& r : machine)
            db->insert("attendanceStateMachine", {{"serverId", r[0]},
                                                  {"name", r[1]},
                                                  {"available", r[2]},
                                                  {"defaultStatus", r[3]},
                                                  {"nextattendancestatus", r[4]},
                                                  {"fromIdAttendanceStatusId", r[5]}});
        db->insert("socialGroups", {{"serverId", 7},
                                    {"name", "Toda la compañía"},
                                    {"belongsToGroup", 2},
                                    {"includeAllUsersFromCompany", 1}});
        db->insert("socialGroups", {{"serverId", 12},
                                    {"name", "Ventas norte"},
                                    {"belongsToGroup", 2},
                                    {"includeAllUsersFromCompany", 0}});
        // Its comment and group prefill the fields. The 07:00 stamp differs from the clock set
        // below, so a test can tell a fresh time from the saved one.
        db->insert("attendance", {{"localId", 1},
                                  {"comment", "guardado"},
                                  {"socialGroupId", 12},
                                  {"attendanceStatusId", 1},
                                  {"isSending", 0},
                                  {"pendingToSend", 0},
                                  {"timeStamp", "05/13/2024 07:00"}});
        // An id of -1 with no name or time means that nothing has been reported yet. Tests that
        // need a current status overwrite these before open().
        runTask(User::setStatusInOutId(-1));
        runTask(User::setStatusInOutName(QString()));
        runTask(User::setStatusInOutDateTime(QString()));
        Clock::setNow(QDateTime(QDate(2024, 5, 13), QTime(7, 45, 30)));
        // Home stays at the bottom of the stack, so a closing screen has a page to uncover.
        pages()->open(home = new QWidget);
    }
    // The screen for the open row, pushed over the stand-in home page, with its fields built.
    InOut* open() {
        auto row = runTask(AttendanceDatabaseHandler::getByLocalId(1));
        auto* screen = qobject_cast<InOut*>(ShellRoutes::inOut(*row));
        pages()->open(screen);
        // The fields are built asynchronously, so callers may touch them only after this wait. A
        // timeout is recorded as a failure, yet the screen is still returned.
        EXPECT_TRUE(waitUntil([&] { return screen->statusField() && !screen->isLoading(); }));
        return screen;
    }
    // A key that is not there reads as an empty string, so comparing with "" does not tell a
    // missing property from an empty one.
    static QString live(const std::shared_ptr<BaseField>& f, const QString& key) {
        return f->calculatedProperties.value(key);
    }
    QJsonArray attendanceUploads() {
        QJsonObject body;
        body.insert("entity", "AttendanceV2");
        return server->control("attendance/records", body).toObject().value("records").toArray();
    }
    // Presses upload and waits until the screen has left the stack or been deleted; the guard
    // turns null on deletion and is tested before contains(). A failed assertion here leaves only
    // this helper, and the calling test runs on.
    void report(InOut* screen) {
        QPointer<InOut> guard(screen);
        ASSERT_NE(screen->uploadButton(), nullptr);
        screen->uploadButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !guard || !pages()->contains(guard); }, 20000));
    }

    QWidget* home = nullptr;
};

TEST_F(InOutScreen, FirstUseOffersTheDefaultStatusesAndSendsTheChosenOne) {
    InOut* screen = open();
    EXPECT_EQ(screen->statusField()->items, QStringList({"Inicio de jornada"}));
    EXPECT_EQ(live(screen->statusField(), "value"), "1");
    EXPECT_EQ(live(screen->socialGroupField(), "value"), "12");
    EXPECT_EQ(live(screen->commentField(), "value"), "guardado");
    // With status id -1 there is no last report to show, and the reset belongs to the end of the
    // cycle.
    EXPECT_EQ(screen->lastReportBox(), nullptr);
    EXPECT_EQ(screen->resetButton(), nullptr);
    ASSERT_NE(screen->uploadButton(), nullptr);

    // Both edits run to completion before the click, so the upload carries them in place of the
    // row's "guardado" and 12.
    runTask(screen->commentField()->setProperty("value", "llegué"));
    runTask(screen->socialGroupField()->setProperty("value", "7"));
    report(screen);

    const QJsonArray uploads = attendanceUploads();
    ASSERT_EQ(uploads.size(), 1);
    const QJsonObject fields = uploads[0].toObject().value("fields").toObject();
    EXPECT_EQ(fields.value("comment").toString(), "llegué");
    EXPECT_EQ(fields.value("socialGroupId").toString(), "7");
    EXPECT_EQ(fields.value("attendanceStatusId").toString(), "1");
    // The stamp is the fixed clock's time with seconds, not the row's 07:00. The remembered status
    // time below drops the seconds, and the reset day puts the day before the month.
    EXPECT_EQ(fields.value("timeStamp").toString(), "05/13/2024 07:45:30");
    EXPECT_EQ(fields.value("latitude").toString(), "0");
    // Remembered as the current status; the existing home page is shown again, not a new one.
    EXPECT_EQ(runTask(User::getStatusInOutId()), 1);
    EXPECT_EQ(runTask(User::getStatusInOutName()), "Inicio de jornada");
    EXPECT_EQ(runTask(User::getStatusInOutDateTime()), "05/13/2024 07:45");
    EXPECT_EQ(runTask(DatabasePreferences::getInstance())->getString("lastAttendanceStatusReset"),
              "13/05/2024");
    EXPECT_EQ(pages()->top(), home);
    EXPECT_EQ(pages()->depth(), 1);
    // A delivered row is deleted, so nothing is left to be sent again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM attendance"), 0);
}

// The report's settings land together or not at all: with its day refused, the status, its name,
// id, time and availability stay as they were, so that the screen and home never disagree.
TEST_F(InOutScreen, AReportWhoseDayCannotBeStoredChangesNoneOfTheStatus) {
    const QStringList keys{"statusInOut",          "statusInOutName",     "statusInOutId",
                           "availableStatusInOut", "statusInOutDateTime", "lastAttendanceStatusReset"};
    runTask(User::setStatusInOut(0));
    runTask(User::setAvailableStatusInOut(0));
    // The inner task yields the preferences object and the outer one writes to it. Storing the day
    // before the clock's makes the report's own value, 13/05/2024, a real change.
    runTask(
        runTask(DatabasePreferences::getInstance())->setString("lastAttendanceStatusReset", "12/05/2024"));
    // The snapshot has to follow the arranged values and precede the report, or the comparison at
    // the end would prove nothing.
    const QStringList before = store_fixtures::storedSettings(*db, keys);
    store_fixtures::refuseSetting(*db, "lastAttendanceStatusReset");
    LogCapture log;
    // Even with its settings refused, the report must close the screen, because report() waits for
    // that.
    report(open());
    EXPECT_TRUE(log.contains("Failed to set settings")) << log.all().toStdString();
    db->exec("DROP TRIGGER refuse_setting");
    EXPECT_EQ(store_fixtures::storedSettings(*db, keys), before);
    EXPECT_EQ(runTask(User::getStatusInOutId()), -1);
    EXPECT_EQ(runTask(User::getStatusInOutName()), "");
}

// Follows the graph from status 1 to its end at 4, then through the reset back to the entry
// status.
TEST_F(InOutScreen, SuccessorsAfterAReportAndTheResetCycleAtTheLastStatus) {
    runTask(User::setStatusInOutId(1));
    runTask(User::setStatusInOutName("Inicio de jornada"));
    runTask(User::setStatusInOutDateTime("05/13/2024 07:00"));
    InOut* screen = open();
    EXPECT_EQ(screen->statusField()->items, QStringList({"Almuerzo", "Fin de jornada"}));
    // Items and values run in parallel: index 1 is "Fin de jornada" with value "4", which is what
    // gets selected below.
    EXPECT_EQ(screen->statusField()->values, QStringList({"2", "4"}));
    ASSERT_NE(screen->lastReportBox(), nullptr);
    EXPECT_EQ(screen->lastReportBox()->findChild<QLabel*>("lastReportText")->text(),
              "Inicio de jornada: 05/13/2024 07:00");
    runTask(screen->statusField()->setProperty("value", "4"));
    report(screen);
    EXPECT_EQ(runTask(User::getStatusInOutId()), 4);

    // Status 4 has no successor: no upload, the reset instead.
    db->insert("attendance", {{"localId", 1},
                              {"comment", ""},
                              {"socialGroupId", 12},
                              {"attendanceStatusId", 4},
                              {"isSending", 0},
                              {"pendingToSend", 0},
                              {"timeStamp", "05/13/2024 18:00"}});
    // Row 1 had to be inserted again because the report above removed it and open() dereferences
    // the row it looks up.
    InOut* last = open();
    // The notice takes the place of a choice, and its value is empty, so no status is selected.
    EXPECT_EQ(last->statusField()->items, QStringList({"No hay mas estados para seleccionar"}));
    EXPECT_EQ(live(last->statusField(), "value"), "");
    EXPECT_EQ(last->uploadButton(), nullptr);
    ASSERT_NE(last->resetButton(), nullptr);

    // "No" keeps everything; "Si, deseo reiniciar" starts the cycle again and returns home.
    last->resetButton()->click();
    clickDialogButton("resetDialog", "no");
    // Pending events run first, so that a screen closing by mistake would be gone before the
    // check.
    QApplication::processEvents();
    EXPECT_TRUE(pages()->contains(last));
    EXPECT_EQ(runTask(User::getStatusInOutId()), 4);
    // The reset passes through a dialog, which report() does not answer, so the wait for the
    // screen to leave is repeated here.
    QPointer<InOut> guard(last);
    last->resetButton()->click();
    clickDialogButton("resetDialog", "yes");
    ASSERT_TRUE(waitUntil([&] { return !guard || !pages()->contains(guard); }));
    EXPECT_EQ(runTask(User::getStatusInOutId()), -1);
    EXPECT_EQ(runTask(DatabasePreferences::getInstance())->getInt("statusInOut"), 0);
    EXPECT_EQ(pages()->top(), home);

    // The reset sent nothing and left row 1 in place, so the screen can open on it directly and
    // offer the entry status again.
    InOut* again = open();
    EXPECT_EQ(again->statusField()->items, QStringList({"Inicio de jornada"}));
}

TEST_F(InOutScreen, NoStatusesAtAll) {
    // The graph must be emptied before open(), which builds the status field from it.
    db->exec("DELETE FROM attendanceStateMachine");
    InOut* screen = open();
    EXPECT_EQ(screen->statusField()->items, QStringList({"No se encontró información"}));
    EXPECT_EQ(screen->uploadButton(), nullptr);
    // An empty graph differs from the last status: there the reset is offered, here neither button
    // is.
    EXPECT_EQ(screen->resetButton(), nullptr);
}

TEST_F(InOutScreen, OfflineReportStaysQueuedAndGoesOnceLater) {
    goOffline();
    InOut* screen = open();
    // Losing the connection does not hold the screen open; report() still expects it to close.
    report(screen);
    EXPECT_EQ(count("SELECT COUNT(*) FROM attendance WHERE pendingToSend = 1"), 1);
    EXPECT_EQ(runTask(User::getStatusInOutId()), 1); // the status moved on all the same

    // Once the server is reachable, the first send delivers the row and removes it. The second
    // finds nothing, so the count stays at one.
    runTask(server->useForClient());
    EXPECT_TRUE(runTask(Attendance::sendPendingItemsToServer()).success);
    EXPECT_TRUE(runTask(Attendance::sendPendingItemsToServer()).success);
    EXPECT_EQ(attendanceUploads().size(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM attendance"), 0);
}

TEST_F(InOutScreen, APushRebuildsTheFieldsAndKeepsTheCommentBeingTyped) {
    InOut* screen = open();
    // Holding the old field keeps its address in use, so a different pointer later proves that the
    // field was rebuilt.
    auto before = screen->statusField();
    runTask(screen->commentField()->setProperty("value", "escribiendo"));
    // A new status arrives with the push.
    db->insert("attendanceStateMachine", {{"serverId", 6},
                                          {"name", "Apertura"},
                                          {"available", 1},
                                          {"defaultStatus", 1},
                                          {"nextattendancestatus", 6},
                                          {"fromIdAttendanceStatusId", 0}});
    SocketCommunication::refreshInOut("token-1");
    ASSERT_TRUE(waitUntil([&] { return screen->statusField() != before && !screen->isLoading(); }));
    // "Apertura" comes first although it was inserted last and has the highest id, so the list
    // follows neither insertion nor id order.
    EXPECT_EQ(screen->statusField()->items, QStringList({"Apertura", "Inicio de jornada"}));
    EXPECT_EQ(live(screen->commentField(), "value"), "escribiendo");
    // The same token again is not handled twice.
    auto rebuilt = screen->statusField();
    SocketCommunication::refreshInOut("token-1");
    QApplication::processEvents();
    QApplication::processEvents();
    // An unchanged pointer shows that no rebuild took place.
    EXPECT_EQ(screen->statusField(), rebuilt);
}

// The photographs have their control between the comment and the social group; a picked picture
// joins the field, and the comment being typed outlives the redraw that follows.
TEST_F(InOutScreen, ThePhotographsHaveTheirControl) {
    QTemporaryDir dir;
    const QString photo = dir.filePath("bodega.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(photo));
    FakeFilePicker* picker = FakeFilePicker::install();
    // The answer is queued before the gallery is asked for, so the pick completes without a
    // dialog. The file must exist for that long, which the temporary directory ensures until the
    // test ends.
    picker->answers.push_back({photo});

    InOut* screen = open();
    auto* pictures = screen->findChild<PictureWidget*>();
    ASSERT_NE(pictures, nullptr);
    runTask(screen->commentField()->setProperty("value", "con fotos"));
    runTask(pictures->selectFromGallery());
    // The stored name is the whole original name plus a suffix, so the ".png" stays inside it.
    EXPECT_TRUE(live(screen->picturesField(), "images").contains("bodega.png_compressed.jpg"))
        << live(screen->picturesField(), "images").toStdString();
    screen->handlePictureImageUpdate();
    QApplication::processEvents();
    // The control is looked up afresh because the redraw may have replaced the one found earlier.
    EXPECT_NE(screen->findChild<PictureWidget*>(), nullptr);
    EXPECT_EQ(live(screen->commentField(), "value"), "con fotos");
    // The picker is shared by the whole process, so the fake is taken out before other tests run.
    FilePicker::setInstance(nullptr);
}
