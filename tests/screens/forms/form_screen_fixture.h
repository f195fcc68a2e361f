#pragma once
// The form screen on a real "Pelmo.db", in a main window of the offscreen platform, with a
// signed-in person and a recording of the progress texts.
#include "forms/form_fixture.h"

#include "core/guarded.h"

#include "forms/fields/pelmo_table_field.h"
#include "forms/form_screen_busy.h"
#include "records/form_instance.h"
#include "screens/forms/show_form.h"
#include "screens/forms/show_form_opener.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/visit_fixture.h"
#include "ui/app_bar.h"
#include "ui/main_window.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

// What a field says under its input when its formula outran its budget.
inline const QString kStopped = QStringLiteral("La fórmula tardó demasiado y se detuvo");

// The visit 99 of the forms opened from a visit, as the server sent it.
inline void addVisit(sql::Database& db) {
    if (!db.query("SELECT 1 FROM visits WHERE serverId = 99").isEmpty())
        return;
    Visit v = serverVisitRow(99, QStringLiteral("05/13/2024 08:00"));
    v.localId = DatabaseHandler::nextId(db, "visits", "localId", 0);
    db.insert("visits", v.toMap());
}

class ShowFormFixture : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        db->execute("INSERT OR REPLACE INTO people (serverId, name) VALUES (101, 'Laura')");
        User::personId = 101;
        ShowFormOpener::install();
        FormEngine::connectHooks();
        window = std::make_unique<MainWindow>();
        window->resize(480, 800);
        window->show();
        home = new QWidget;
        window->pages()->open(home);
        QObject::connect(&FormScreenBusy::instance(), &FormScreenBusy::changed, window.get(), [this] {
            if (recording && FormScreenBusy::formScreenBusy())
                progressTexts << FormScreenBusy::progressText();
        });
    }
    void TearDown() override {
        recording = false;
        window.reset();
        QApplication::processEvents();
        FormFixture::TearDown();
    }

    // A form of id 12 (instance 3, link 7, action "g", visit 99 in the builders) with these fields.
    static Form formOf(const QString& fieldsXml, qint64 canShare = 0) {
        Form f = form();
        f.formXML = QStringLiteral("<form><fields>") + fieldsXml + QStringLiteral("</fields></form>");
        f.formLinkId = 7;
        f.canShare = canShare;
        return f;
    }
    static ShowFormArgs argsFor(const Form& f, qint64 localId = 3, qint64 visitId = 99, bool isNew = false) {
        ShowFormArgs a;
        a.form = f;
        a.label = QStringLiteral("%1 (%2)").arg(f.formName).arg(f.formVersion);
        a.localId = localId;
        a.actionGuid = QStringLiteral("g");
        a.formLinkId = 7;
        a.originalFormId = f.originalFormId;
        a.parentFieldId = QString();
        a.currentRow = QStringLiteral("-1");
        a.visitId = visitId;
        a.isNew = isNew;
        a.sendVisitStatusChange = [](StateMachineLink) -> QCoro::Task<> { co_return; };
        return a;
    }

    // Opens the screen through the registered opener and waits until it has loaded.
    ShowForm* open(ShowFormArgs a) {
        Guarded::start(FormScreenOpener::instance()->openForm(home, std::move(a)),
                       QStringLiteral("open form"));
        ShowForm* screen = top();
        EXPECT_TRUE(screen);
        if (!screen)
            return nullptr;
        EXPECT_TRUE(waitUntil([screen] { return screen->hasLoaded(); }));
        QApplication::processEvents();
        return screen;
    }
    ShowForm* top() const { return qobject_cast<ShowForm*>(window->pages()->top()); }
    // Waits for a new top screen other than `old` that has loaded.
    ShowForm* nextTop(ShowForm* old) {
        QPointer<ShowForm> before(old);
        ShowForm* now = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            now = top();
            return now && now != before && now->hasLoaded();
        }));
        return now;
    }

    template <class T>
    std::shared_ptr<T> live(const QString& id, const QString& row = "-1", const QString& parent = "null",
                            qint64 instance = 3) {
        return std::dynamic_pointer_cast<T>(
            BaseField::formFields.value(FieldKey{id, 12, instance, parent, row, 7, "g", 99}));
    }

    // Answers the next question dialog of that name with its second (yes) or first button.
    void answer(const QString& objectName, bool yes) {
        auto* timer = new QTimer(window.get());
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, objectName, yes] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || box->objectName() != objectName || !box->isVisible())
                    continue;
                for (auto* b : box->findChildren<QPushButton*>())
                    if (b->objectName() == (yes ? "dialogYes" : "dialogNo")) {
                        timer->stop();
                        timer->deleteLater();
                        b->click();
                        return;
                    }
            }
        });
        timer->start();
    }

    qint64 newInstance(qint64 visitId = 99) {
        return runTask(FormInstance::createNewFormInstance(12, 7, visitId)).localId;
    }

    QStringList notices() const { return window->notices()->visibleTexts(); }

    std::unique_ptr<MainWindow> window;
    QWidget* home = nullptr;
    QStringList progressTexts;
    bool recording = true;
};

// The form screen for forms opened from the visit 99 as well as independent ones, with no mobile
// actions in the way.
class VisitFormFixture : public ShowFormFixture {
protected:
    void SetUp() override {
        ShowFormFixture::SetUp();
        db->exec("DELETE FROM mobileActions");
        addVisit(*db);
    }
    void TearDown() override {
        db->exec("DELETE FROM visits WHERE serverId = 99");
        ShowFormFixture::TearDown();
    }
};
