/*
 * Sets up and undoes the surroundings of a screen test: one server object lasts for the suite,
 * while the window and the recording lists are new for each test. A test adds rows with the add
 * helpers, drives the window, and reads the outcome from the lists or back from the database. The
 * two fakes go to global holders but write through pointers into the fixture, so TearDown removes
 * them before those lists go away. The database, preferences and User values outlive the fixture,
 * so TearDown resets them as well.
 */
#pragma once
// The visit page, the action list and the in/out screen on a real "Pelmo.db", with the stand-in
// server as the company server and fakes for the platform's link opener and the form screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QSet>

#include "controls/form_screen_opener.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/notices.h"
#include "platform/url_launcher.h"
#include "records/state_machine.h"
#include "records/visit.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

#include <functional>
#include <memory>

// Answers from a list of schemes the "platform" can open and records what it was asked to open.
class FakeUrlLauncher : public UrlLauncher {
public:
    // The lists belong to the caller and must outlive this object, which keeps just their
    // addresses.
    explicit FakeUrlLauncher(QSet<QString> schemes, QStringList* asked, QStringList* opened)
        : _schemes(std::move(schemes)), _asked(asked), _opened(opened) {}
    // The question is logged before it is answered, so a refused scheme shows up in the asked list
    // too. The scheme is the part before the colon: tel:123 is looked up as tel.
    QCoro::Task<bool> canLaunchUrl(const QUrl& url) override {
        _asked->append(url.toString());
        co_return _schemes.contains(url.scheme());
    }
    // A refused launch returns false and leaves no entry, so the opened list holds just the
    // launches that succeeded.
    QCoro::Task<bool> launchUrl(const QUrl& url, LaunchMode) override {
        if (!_schemes.contains(url.scheme()))
            co_return false;
        _opened->append(url.toString());
        co_return true;
    }

private:
    QSet<QString> _schemes;
    QStringList* _asked;
    QStringList* _opened;
};

// Records every opening of the form screen; `onOpen` plays what the user does there.
class FakeFormOpener : public FormScreenOpener {
public:
    // Takes the address of the callback, not a copy, so a test can set onFormOpen after SetUp has
    // installed this object.
    explicit FakeFormOpener(QList<ShowFormArgs>* opened, std::function<QCoro::Task<>(ShowFormArgs)>* onOpen)
        : _opened(opened), _onOpen(onOpen) {}
    QCoro::Task<> openForm(QWidget*, ShowFormArgs args) override {
        // Logged before the callback runs, so a test sees the opening while the form is still
        // being played.
        _opened->append(args);
        if (*_onOpen) {
            // If the callback is a lambda coroutine, its captures live in the function object and
            // not in the coroutine frame, so onFormOpen must not be replaced while a played form
            // is suspended.
            auto play = (*_onOpen)(args);
            co_await play;
        }
    }

private:
    QList<ShowFormArgs>* _opened;
    std::function<QCoro::Task<>(ShowFormArgs)>* _onOpen;
};

class VisitScreens : public ::testing::Test {
protected:
    static inline std::unique_ptr<StandinServer> server;
    // Static because it is written before any fixture object exists; SetUp puts it into the
    // failure text of the tests.
    static inline QString serverError;
    // A failure here would make GoogleTest skip every test of the suite (and CTest count them as
    // skipped): a broken set-up must fail them instead, each with the reason.
    static void SetUpTestSuite() {
        try {
            server = std::make_unique<StandinServer>();
        } catch (...) {
            serverError = currentErrorText();
        }
    }
    // Destroys the server object, unlike server->reset() in SetUp, which calls the server's own
    // method and keeps the object.
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        // Thrown, not asserted: the SetUp of a derived fixture stops here too.
        if (!server)
            throw PelmoError(QStringLiteral("the stand-in server did not start: ") + serverError);
        server->reset();
        runTask(server->useForClient());
        db = runTask(DatabaseHandler::database());
        clearTables();
        // The id 101 is also the one addVisit and ensurePerson use, so an added visit belongs to
        // the person of this session.
        User::deviceId = QStringLiteral("device-1");
        User::personId = 101;
        User::canChangeStatusOfVisitsFromThePast = 1;
        User::canChangeStatusOfVisitsFromTheFuture = 1;
        User::allowPOSGeoReference = 1;
        // Both fakes are in place before the window is built, so whatever its constructor asks of
        // them reaches the fakes. A scheme outside this set, such as geo, is refused.
        UrlLauncher::setInstance(
            std::make_unique<FakeUrlLauncher>(QSet<QString>{QStringLiteral("http"), QStringLiteral("https"),
                                                            QStringLiteral("tel"), QStringLiteral("waze")},
                                              &askedUrls, &openedUrls));
        FormScreenOpener::setInstance(std::make_unique<FakeFormOpener>(&openedForms, &onFormOpen));
        window = std::make_unique<MainWindow>();
        window->resize(480, 800);
        window->show();
        // After the window, which routes notices to its overlay.
        Notices::setSink([this](const Notice& n) {
            notices << n.text;
            noticeIcons << n.icon;
        });
    }
    // GoogleTest calls this even when SetUp threw, hence the test on db.
    void TearDown() override {
        if (!db)
            return; // SetUp stopped before anything was set up
        // The sink holds a pointer to this fixture, so it must be gone before the fixture is.
        // Removed first, it also keeps notices raised by the closing window out of the lists.
        Notices::setSink({});
        // Destroyed by hand: members die in reverse order of declaration, so left to the
        // destructor the window would outlive the lists and onFormOpen, which are declared after
        // it.
        window.reset();
        // Delivers events that are already queued while the fakes and the lists they write to
        // still exist.
        QApplication::processEvents();
        UrlLauncher::setInstance(nullptr);
        FormScreenOpener::setInstance(nullptr);
        Clock::setNow(QDateTime());
        // Leave the shared store and session as the other screen tests expect them.
        clearTables();
        // clearTables leaves people alone, so just the row this fixture added is removed and a
        // person who was there before stays.
        if (insertedPerson)
            db->exec("DELETE FROM people WHERE serverId = 101 AND name = 'Laura'");
        auto* prefs = runTask(DatabasePreferences::getInstance());
        for (const char* key : {"serverUrl", "initUrl", "pushUrl"})
            runTask(prefs->setString(QString::fromLatin1(key), QStringLiteral("http://127.0.0.1:9/")));
        runTask(User::setStatusInOutId(-1));
        runTask(User::setStatusInOutName(QString()));
        runTask(User::setStatusInOutDateTime(QString()));
        User::deviceId.reset();
        User::personId = -1;
        User::canChangeStatusOfVisitsFromThePast.reset();
        User::canChangeStatusOfVisitsFromTheFuture.reset();
        User::allowPOSGeoReference.reset();
    }

    // Run at both ends of a test because the store is shared. Table names cannot be bound as SQL
    // parameters, so they are put into the text and must stay constants.
    void clearTables() {
        for (const char* table :
             {"visits", "visitChangeStatus", "executedActions", "stateMachineLinks", "stateMachineNodes",
              "prerequisiteLinks", "formInstances", "forms", "formLinks", "pointsOfSales", "visitCategories",
              "attendance", "attendanceStateMachine", "socialGroups", "formFields"})
            db->exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    }
    // A person, so that a home screen does not open the configuration screen.
    void ensurePerson() {
        // Inserts just into an empty table: if some other person is stored, no row with id 101 is
        // added. A second call finds the row and leaves insertedPerson true.
        if (count("SELECT COUNT(*) FROM people") == 0) {
            db->exec("INSERT INTO people (serverId, name) VALUES (101, 'Laura')");
            insertedPerson = true;
        }
    }
    bool insertedPerson = false;

    // The server cannot be reached from now on.
    void goOffline() {
        auto* prefs = runTask(DatabasePreferences::getInstance());
        for (const char* key : {"serverUrl", "initUrl"})
            runTask(prefs->setString(QString::fromLatin1(key), QStringLiteral("http://127.0.0.1:9/")));
    }

    // Goes through the window, so it can be used just between SetUp and TearDown.
    PageStack* pages() const { return window->pages(); }

    void addNode(qint64 category, const QString& guid, const QString& name) {
        // The nodes added here share serverId 200, so nodeGUID has to tell them apart.
        db->insert(
            QStringLiteral("stateMachineNodes"),
            {{"serverId", 200}, {"serverVisitCategoryId", category}, {"name", name}, {"nodeGUID", guid}});
    }
    // Category 1 is also the default of addVisit, so links and visits match unless a test says
    // otherwise. With designated initialisers the fields must be named in this order.
    struct LinkSpec {
        QString type = QStringLiteral("Link");
        QString name;
        QString guid;
        QString nodeGUID;
        QString nodeAGUID;
        QString nodeBGUID;
        QString actionType = QStringLiteral("sin_accion");
        // Left unset, this and the next two are invalid QVariants and not empty strings, so
        // addLink passes no value for them.
        QVariant webpage;
        QVariant groupName;
        QVariant restrictionType;
        qint64 category = 1;
    };
    void addLink(const LinkSpec& l) {
        // The links added here share serverId 100; linkGUID sets them apart and is what
        // addPrerequisite refers to.
        db->insert(QStringLiteral("stateMachineLinks"), {{"serverId", 100},
                                                         {"serverVisitCategoryId", l.category},
                                                         {"type", l.type},
                                                         {"name", l.name},
                                                         {"nodeGUID", l.nodeGUID},
                                                         {"nodeAGUID", l.nodeAGUID},
                                                         {"nodeBGUID", l.nodeBGUID},
                                                         {"linkGUID", l.guid},
                                                         {"actionType", l.actionType},
                                                         {"webpage", l.webpage},
                                                         {"groupName", l.groupName},
                                                         {"restrictionType", l.restrictionType}});
    }
    void addPrerequisite(const QString& link, const QString& prerequisite) {
        // Numbers the row from the current count: the first gets 1, the second 2. Deleting row 1
        // in between calls would give 2 a second time.
        const qint64 n = count(QStringLiteral("SELECT COUNT(*) FROM prerequisiteLinks")) + 1;
        db->insert(
            QStringLiteral("prerequisiteLinks"),
            {{"localId", n}, {"serverId", n}, {"linkGUID", link}, {"prerequisiteLinkGUID", prerequisite}});
    }
    // Returns the copy in memory, which does not follow later changes in the table; storedVisit
    // reads those. localId equals serverId, so one number finds the visit by either key.
    Visit addVisit(qint64 serverId, const QString& node = {}, const QString& nodeName = {},
                   qint64 posId = 1001, const QString& start = QStringLiteral("05/13/2024 08:00"),
                   qint64 category = 1) {
        Visit v;
        v.localId = serverId;
        v.serverId = serverId;
        v.startScheduled = start;
        // Dates are month first: 05/13/2024 is 13 May. The end does not move with the start
        // argument, so a later start gives a visit that ends before it begins.
        v.endScheduled = QStringLiteral("05/13/2024 09:00");
        v.categoryId = category;
        v.description = QStringLiteral("Visita de prueba");
        v.posId = posId;
        v.personId = 101;
        v.isSending = 0;
        v.pendingToSend = 0;
        // With an empty node the nodeName argument is ignored and both fields keep the defaults of
        // Visit.
        if (!node.isEmpty()) {
            v.nodeGUID = node;
            v.nodeName = nodeName;
        }
        v.ongoing = 0;
        v.version = 1;
        v.syncStatus = 2;
        v.createdOffline = 0;
        db->insert(QStringLiteral("visits"), v.toMap());
        return v;
    }
    // A published form and the form link through which an action opens it (every column set: the
    // records read them strictly).
    void addActionForm(qint64 originalFormId, qint64 version, const QString& name, qint64 linkId,
                       const QString& actionGuid) {
        // serverId is the original form id here, so two versions of one form share it and differ
        // in formVersion.
        db->insert("forms", {{"serverId", originalFormId},
                             {"formVersion", version},
                             {"formName", name},
                             {"formDescription", ""},
                             {"formXML", "<form/>"},
                             {"published", 1},
                             {"active", 1},
                             {"hasTableField", 0},
                             {"originalFormId", originalFormId},
                             {"canOpenMultipleIndependentForms", 0},
                             {"canShare", 0}});
        // The link names originalFormId and no version. Adding a second version through this
        // method therefore adds a second link for the action as well.
        db->insert("formLinks", {{"serverId", linkId},
                                 {"originalFormId", originalFormId},
                                 {"whoCanSeeForm", 1},
                                 {"socialGroupId", -1},
                                 {"personId", -1},
                                 {"howToShowForm", 3},
                                 {"attendanceStatusId", -1},
                                 {"visitCategoryId", -1},
                                 {"actionGUID", actionGuid},
                                 {"customerVisibility", 0},
                                 {"customerPOSTypeId", -1},
                                 {"customerPOSId", -1},
                                 {"active", 1}});
    }
    void addCategory(qint64 serverId, const QString& name) {
        db->insert(QStringLiteral("visitCategories"),
                   {{"serverId", serverId}, {"name", name}, {"active", 1}});
    }
    std::optional<Visit> storedVisit(qint64 serverId) {
        return runTask(VisitDatabaseHandler().getById(serverId));
    }

    qint64 count(const QString& sql, const QVariantList& args = {}) {
        // Takes the first column of the first row, so the query must give at least one row;
        // COUNT(*) does so even for an empty table.
        return db->query(sql, args).first().at(0).toLongLong();
    }

    // The open modal dialog with this object name, once it shows.
    static QDialog* waitForDialog(const QString& objectName) {
        QDialog* found = nullptr;
        waitUntil([&] {
            // If several visible dialogs share the name, the last one visited wins.
            for (auto* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == objectName && d->isVisible())
                    found = d;
            // A dialog embedded in another widget is not a top-level one, so all widgets are
            // searched when the first pass finds nothing.
            if (!found)
                for (auto* d : QApplication::allWidgets())
                    if (auto* dialog = qobject_cast<QDialog*>(d);
                        dialog && dialog->objectName() == objectName && dialog->isVisible())
                        found = dialog;
            return found != nullptr;
        });
        return found;
    }
    // The ASSERT macros return from this function alone, which must be void for them. The calling
    // test goes on after a failure here unless it checks HasFatalFailure().
    static void clickDialogButton(const QString& dialog, const QString& button) {
        auto* d = waitForDialog(dialog);
        ASSERT_NE(d, nullptr) << dialog.toStdString();
        auto* b = d->findChild<QAbstractButton*>(button);
        ASSERT_NE(b, nullptr) << button.toStdString();
        // click() runs directly connected slots before it returns and does nothing on a disabled
        // button.
        b->click();
    }

    // Borrowed from the handler, not owned. Null until SetUp has fetched it, which TearDown takes
    // as the sign that there is nothing to undo.
    sql::Database* db = nullptr;
    std::unique_ptr<MainWindow> window;
    QStringList notices;
    QStringList noticeIcons; // beside each notice, its icon (empty: the kind's own)
    QStringList askedUrls;
    QStringList openedUrls;
    QList<ShowFormArgs> openedForms;
    // Empty by default: an opened form is then logged and finishes at once.
    std::function<QCoro::Task<>(ShowFormArgs)> onFormOpen;
};
