// The form screen hands the window turns while it loads a form and while it checks one to send:
// what the load gives, edits made in those turns, and what the window may do meanwhile.
#include "form_screen_fixture.h"

#include "core/turn_pacer.h"
#include "screens/forms/form_submission.h"

#include <QLabel>
#include <QSignalSpy>

namespace {
// A number read by a formula, a check and a visibility condition built on it, a bound read from a
// formula, and a few plain fields after them.
const QString kFields =
    "<field type=\"numberField\" internalName=\"base\"><id>base</id><label>Base</label>"
    "<initialValue>3</initialValue></field>"
    "<field type=\"calculatedField\" internalName=\"doble\"><id>doble</id><label>Doble</label>"
    "<formula>[base.value] * 2</formula></field>"
    "<field type=\"validatorField\" internalName=\"tope\"><id>tope</id><label>Tope</label>"
    "<validation>[doble.value] + 0 &gt; 5</validation><message>Máximo 5</message></field>"
    "<field type=\"textField\" internalName=\"nota\"><id>nota</id><label>Nota</label>"
    "<visible>[base.value] + 0 &gt; 10</visible></field>"
    "<field type=\"numberField\" internalName=\"cant\"><id>cant</id><label>Cantidad</label>"
    "<initialValue>1</initialValue><maxValue>[doble.value] - 3</maxValue></field>"
    "<field type=\"textField\" internalName=\"t1\"><id>t1</id><initialText>uno</initialText></field>"
    "<field type=\"textField\" internalName=\"t2\"><id>t2</id><initialText>dos</initialText></field>";

// What a loaded field is: its live values, who watches it and its verdict.
struct FieldPicture {
    QStringList values;
    QStringList watchers;
    QString verdict;
    bool operator==(const FieldPicture&) const = default;
};

QMap<QString, FieldPicture> pictureOf(ShowForm* screen) {
    QMap<QString, FieldPicture> out;
    for (const auto& field : screen->formModel()->fields) {
        FieldPicture p;
        for (const char* key : {"value", "visible", "errorMessage", "maxValue", "label", "isLoading"})
            p.values << QStringLiteral("%1=%2").arg(key, field->calculatedProperties.value(key));
        for (const FieldDependency& d : field->dependents)
            p.watchers << d.field.lock()->realId + QLatin1Char(':') + d.propertyNames.join(QLatin1Char(','));
        const ValidationResult v = runTask(field->validateField());
        p.verdict = QStringLiteral("%1 %2").arg(v.isValid).arg(v.message);
        out.insert(field->realId, p);
    }
    return out;
}

// Runs `act` once, in the first turn the window gets while `when` holds.
void inATurn(QObject* owner, std::function<bool()> when, std::function<void()> act) {
    auto* timer = new QTimer(owner);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, when = std::move(when), act = std::move(act)] {
        if (!when())
            return;
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start();
}

bool busyWith(const char* phase) {
    return FormScreenBusy::formScreenBusy() &&
           FormScreenBusy::progressText().startsWith(QString::fromUtf8(phase));
}
} // namespace

class FormLoadTurns : public ShowFormFixture {
protected:
    void TearDown() override {
        TurnPacer::setSlice(TurnPacer::defaultSlice);
        ShowFormFixture::TearDown();
    }
    // Opens without waiting for the load.
    ShowForm* start(ShowFormArgs a) {
        Guarded::start(FormScreenOpener::instance()->openForm(home, std::move(a)),
                       QStringLiteral("open form"));
        return top();
    }
    std::shared_ptr<BaseField> field(const QString& id, qint64 instance) {
        return BaseField::formFields.value(FieldKey{id, 12, instance, "null", "-1", 7, "g", -1});
    }
    QString valueOf(const QString& id, qint64 instance) {
        const auto f = field(id, instance);
        return f ? f->calculatedProperties.value("value") : QStringLiteral("<none>");
    }
};

TEST_F(FormLoadTurns, ALoadThatHandsATurnAfterEveryStepGivesTheSameForm) {
    // Held to its end: no turn is ever due.
    TurnPacer::setSlice(std::chrono::hours(1));
    ShowForm* held = open(argsFor(formOf(kFields), newInstance(-1), -1));
    ASSERT_TRUE(held);
    const auto expected = pictureOf(held);
    window->pages()->close(held);

    TurnPacer::setSlice(std::chrono::milliseconds(0));
    int turns = 0;
    QTimer counter;
    counter.setInterval(0);
    QObject::connect(&counter, &QTimer::timeout, [&] { ++turns; });
    counter.start();
    ShowForm* paced = open(argsFor(formOf(kFields), newInstance(-1), -1));
    counter.stop();
    ASSERT_TRUE(paced);
    // A turn after each field of each of the five passes at least.
    EXPECT_GE(turns, 5 * 7);
    const auto got = pictureOf(paced);
    ASSERT_EQ(got.keys(), expected.keys());
    for (const QString& id : expected.keys()) {
        EXPECT_EQ(got[id].values, expected[id].values) << id.toStdString();
        EXPECT_EQ(got[id].watchers, expected[id].watchers) << id.toStdString();
        EXPECT_EQ(got[id].verdict, expected[id].verdict) << id.toStdString();
    }
    // What the form is, for the record: the formula, the check and the bound all read base = 3.
    EXPECT_EQ(got["doble"].values.first(), "value=6");
    EXPECT_EQ(got["base"].watchers, QStringList({"doble:formula,value", "nota:visible,value"}));
    EXPECT_EQ(got["tope"].verdict, "0 Máximo 5");
}

TEST_F(FormLoadTurns, AnEditMadeWhileTheLoadHandsATurnIsKeptShownAndStored) {
    TurnPacer::setSlice(std::chrono::milliseconds(0));
    const qint64 id = newInstance(-1);
    // In the first pass, before base is set up from its definition (value 3) and before anything
    // is stored: the load must neither set it up over the edit nor take it for its own set-up.
    bool edited = false;
    inATurn(
        window.get(),
        [&] { return busyWith("Inicializando campos (") && field("base", id) && field("doble", id); },
        [&] {
            edited = true;
            Guarded::start(field("base", id)->setProperty("value", "1"), QStringLiteral("edit"));
        });
    ShowForm* screen = open(argsFor(formOf(kFields), id, -1));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(edited);
    EXPECT_EQ(valueOf("base", id), "1");
    EXPECT_EQ(valueOf("doble", id), "2");
    EXPECT_TRUE(runTask(field("tope", id)->validateField()).isValid);

    // Stored: a new run reads it back.
    window->pages()->close(screen);
    waitForStoreWrites();
    FormEngine::signOut();
    TurnPacer::setSlice(TurnPacer::defaultSlice);
    ASSERT_TRUE(open(argsFor(formOf(kFields), id, -1)));
    EXPECT_EQ(valueOf("base", id), "1");
    EXPECT_EQ(valueOf("doble", id), "2");
}

TEST_F(FormLoadTurns, AFormHalfLoadedIsNeitherSentNorLeftBeforeItsLoadEnds) {
    TurnPacer::setSlice(std::chrono::milliseconds(0));
    const qint64 id = newInstance(-1);
    QSignalSpy queued(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    QPointer<ShowForm> screen = start(argsFor(formOf(kFields), id, -1));
    ASSERT_TRUE(screen);
    bool loadedAtClose = false;
    QObject::connect(screen.data(), &ShowForm::loadFinished, [&] { loadedAtClose = true; });
    bool tried = false;
    inATurn(
        window.get(), [] { return busyWith("Actualizando campos calculados ("); },
        [&] {
            tried = true;
            // The send button and the back key, pressed while the form loads.
            Guarded::start(screen->submitForm(), QStringLiteral("submit"));
            for (int i = 0; i < 2; ++i)
                Guarded::start(
                    [](QPointer<PageStack> pages) -> QCoro::Task<> {
                        if (pages)
                            co_await pages->maybePop();
                    }(window->pages()),
                    QStringLiteral("back"));
        });
    ASSERT_TRUE(waitUntil([&] { return !screen; }));
    EXPECT_TRUE(tried);
    // The back took effect once the form had loaded, and the send none.
    EXPECT_TRUE(loadedAtClose);
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(window->pages()->top(), home);
    QApplication::processEvents();
    EXPECT_TRUE(queued.isEmpty());
    EXPECT_TRUE(
        db->query(
              QStringLiteral("SELECT 1 FROM formInstances WHERE localId = %1 AND pendingToSend = 1").arg(id))
            .isEmpty());
}

TEST_F(FormLoadTurns, AnEditMadeWhileTheSendChecksHandATurnIsCheckedBeforeTheFormGoes) {
    const qint64 id = newInstance(-1);
    ShowForm* screen = open(argsFor(formOf(kFields), id, -1));
    ASSERT_TRUE(screen);
    // A form that passes its checks: doble = 4 is within the rule.
    runTask(field("base", id)->setProperty("value", "2"));
    TurnPacer::setSlice(std::chrono::milliseconds(0));
    // Once the rule has been checked and passed, base goes to 5 (doble 10, over the rule).
    inATurn(
        window.get(), [] { return busyWith("Validando t1 "); },
        [&] { Guarded::start(field("base", id)->setProperty("value", "5"), QStringLiteral("edit")); });
    QSignalSpy queued(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    QApplication::processEvents();
    EXPECT_EQ(valueOf("doble", id), "10");
    EXPECT_EQ(top(), screen);
    EXPECT_TRUE(queued.isEmpty());
    auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
    ASSERT_TRUE(notice);
    auto* text = notice->findChild<QLabel*>("invalidFieldText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().contains("Máximo 5")) << text->text().toStdString();
}
