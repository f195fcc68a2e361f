// A validator's verdict, however its condition was first computed: on opening a new form with
// prefilled values, on reopening a draft, after a rule copied a value in, after the program was
// killed and its fields restored, and after an edit.
#include "form_screen_fixture.h"

#include "controls/validation_widget.h"
#include "records/mobile_action.h"
#include "screens/forms/form_submission.h"
#include "support/standin_server.h"

#include <QLabel>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>

namespace {
// A count past the formula's budget, and one well within it.
const QString kSlow = QStringLiteral("20000000");
const QString kQuick = QStringLiteral("10");

// How the quantity and the limit reach the form. Only Prefilled writes them into the definition;
// the other paths open a definition without values and supply them by a rule, by an edit or from
// the store.
enum class Path { Prefilled, Reopened, Copied, Restored, Edited };

// The rule reads the quantity and counts up to the limit: the count decides whether it finishes.
// Without a quantity it answers the empty text, the same text a stopped condition leaves.
QString fieldsXml(Path path, const QString& qty, const QString& lim) {
    const auto initial = [&](const QString& v) {
        return path == Path::Prefilled ? QStringLiteral("<initialValue>%1</initialValue>").arg(v) : QString();
    };
    // The condition is true when the rule is broken: with quantity 10 and limit 10, 10 > 5 and a
    // count of 10 > 0 give 1, while quantity 2 gives 0. The LIMIT is what ends the recursion, so
    // the count costs as many steps as the limit says. The + 0 makes the comparison numeric, and
    // &gt; keeps the XML well formed.
    return QStringLiteral(
               "<field type=\"numberField\" internalName=\"qty\"><id>qty</id><label>Cantidad</label>"
               "%1</field>"
               "<field type=\"numberField\" internalName=\"lim\"><id>lim</id><label>Tope</label>"
               "%2</field>"
               "<field type=\"validatorField\" internalName=\"tope\"><id>tope</id>"
               "<label>Tope de unidades</label><validation>CASE WHEN [qty.value] = '' THEN '' ELSE "
               "[qty.value] + 0 &gt; 5 AND (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
               "FROM r LIMIT [lim.value]) SELECT count(*) FROM r) &gt; 0 END</validation><message>Máximo 5 "
               "unidades</message>"
               "</field>")
        .arg(initial(qty), initial(lim));
}

struct VerdictCase {
    const char* name;
    Path path;
    const char* qty;
    bool slow;
    const char* refusal; // the notice's message; none: the form is sent
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

// Empty in an ordinary run. The restore case sets it for its child process, and only whether it is
// empty matters.
QString phase() {
    return qEnvironmentVariable("PELMO_VERDICT_PHASE");
}

class VerdictFixture : public ShowFormFixture {
protected:
    // Starts with no stored rules, so the Copied case runs just the two it adds itself.
    void SetUp() override {
        ShowFormFixture::SetUp();
        db->exec("DELETE FROM mobileActions");
    }
    // Reads _id at the time of the call, so a test must assign it before it uses key() or set().
    FieldKey key(const QString& f) const { return FieldKey{f, 12, _id, "null", "-1", 7, "g", -1}; }
    void set(const QString& f, const QString& value) {
        auto field = BaseField::formFields.value(key(f));
        ASSERT_TRUE(field) << f.toStdString();
        runTask(field->setProperty("value", value));
    }
    qint64 _id = -1;
};

class ValidatorVerdict : public VerdictFixture, public ::testing::WithParamInterface<VerdictCase> {};

// The killed run of the restore case: fills the form, waits until the store holds it, and dies
// without any clean-up.
class VerdictKilledRun : public VerdictFixture {
protected:
    void SetUp() override {
        // The skip leaves SetUp before the fixture is set up, so an ordinary run of the whole
        // suite neither fills a form nor kills itself.
        if (phase().isEmpty())
            GTEST_SKIP() << "runs only as a child of ValidatorVerdict";
        // Must come before the base SetUp, so that the store is opened in the parent's data
        // directory and the parent can find the form there afterwards.
        qputenv("XDG_DATA_HOME", qgetenv("PELMO_VERDICT_DIR"));
        VerdictFixture::SetUp();
    }
};
} // namespace

TEST_F(VerdictKilledRun, FillsAndDies) {
    const QString qty = qEnvironmentVariable("PELMO_VERDICT_QTY");
    const QString lim = qEnvironmentVariable("PELMO_VERDICT_LIM");
    _id = newInstance(-1);
    ShowForm* screen = open(argsFor(formOf(fieldsXml(Path::Restored, qty, lim)), _id, -1));
    ASSERT_TRUE(screen);
    set("lim", lim);
    set("qty", qty);
    waitForStoreWrites();
    // SIGKILL cannot be caught, so no destructor or exit handler runs; the parent sees this end as
    // a crash exit.
    std::raise(SIGKILL);
}

TEST_P(ValidatorVerdict, AStoppedConditionBlocksWithItsReasonAndAFinishedOneAsItSays) {
    const VerdictCase c = GetParam();
    const QString qty = QString::fromLatin1(c.qty);
    const QString lim = c.slow ? kSlow : kQuick;
    const QString fields = fieldsXml(c.path, qty, lim);
    StandinServer server;
    runTask(server.useForClient());

    ShowForm* screen = nullptr;
    // Each branch must leave _id and screen set: the shared checks after the switch look the
    // fields up by that id.
    switch (c.path) {
    case Path::Prefilled:
        _id = newInstance(-1);
        screen = open(argsFor(formOf(fields), _id, -1, true));
        break;
    // The limit is set before the quantity. While the quantity is empty the rule takes its ''
    // branch, so the count first matters once the limit is already in place.
    case Path::Edited:
        _id = newInstance(-1);
        screen = open(argsFor(formOf(fields), _id, -1));
        set("lim", lim);
        set("qty", qty);
        break;
    case Path::Reopened: {
        _id = newInstance(-1);
        ShowForm* first = open(argsFor(formOf(fields), _id, -1));
        ASSERT_TRUE(first);
        set("lim", lim);
        set("qty", qty);
        // The draft has to be in the store before the sign-out, because the definition opened next
        // carries no values to fall back on.
        window->pages()->close(first);
        waitForStoreWrites();
        // Signed in again: the draft's fields come back from the store, the validator from its
        // definition.
        FormEngine::signOut();
        runTask(ShowForm::loadAllFormFields());
        // The same _id, with no new instance, is what makes this a reopening of the draft.
        screen = open(argsFor(formOf(fields), _id, -1));
        break;
    }
    case Path::Copied: {
        // A rule of the form's opening copies both values in.
        int orden = 0;
        // The limit gets orden 1 and the quantity orden 2. Each rule selects a constant, for
        // example SELECT 10 into [qty.value].
        for (const auto& [target, value] :
             {std::pair{QStringLiteral("lim"), lim}, {QStringLiteral("qty"), qty}}) {
            MobileAction a;
            a.serverId = ++orden;
            a.originalFormId = 12;
            a.whenCondition = QStringLiteral("onFormShow");
            a.orden = orden;
            a.type = QStringLiteral("assignValueToField");
            a.sqlStatement = QStringLiteral("SELECT ") + value;
            a.propertyToUpdate = QStringLiteral("[%1.value]").arg(target);
            a.whenUpdate = QStringLiteral("alwaysUpdate");
            a.errorMessage = QStringLiteral("Regla");
            MobileActionDatabaseHandler handler;
            runTask(handler.add(a));
        }
        // The rules are stored by now; they are bound to onFormShow, so adding them after the form
        // opens would be too late.
        _id = newInstance(-1);
        screen = open(argsFor(formOf(fields), _id, -1));
        break;
    }
    case Path::Restored: {
        // Another run of the program fills the form in this run's data directory and is killed.
        FormEngine::signOut();
        // Releases this run's store before the child works in the same directory; db is fetched
        // again once the child is dead.
        DatabaseHandler::closeForTesting();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PELMO_VERDICT_PHASE", "fill");
        // Passed under a name of its own, which the child's SetUp copies into XDG_DATA_HOME.
        env.insert("PELMO_VERDICT_DIR", qEnvironmentVariable("XDG_DATA_HOME"));
        env.insert("PELMO_VERDICT_QTY", qty);
        env.insert("PELMO_VERDICT_LIM", lim);
        env.insert("TMPDIR", qEnvironmentVariable("HOME"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Runs this same test executable, filtered to the one test that fills the form.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=VerdictKilledRun.FillsAndDies"});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        // A normal exit would mean the child stopped before its SIGKILL, for example on a failed
        // assertion, and its output then explains why.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << out.toStdString();
        db = runTask(DatabaseHandler::database());
        runTask(ShowForm::loadAllFormFields());
        // The child created the instance, so its id is known only from the store: the highest one
        // is the latest.
        _id = db->query("SELECT MAX(localId) FROM formInstances").first().at(0).toLongLong();
        screen = open(argsFor(formOf(fields), _id, -1));
        break;
    }
    }
    ASSERT_TRUE(screen);
    const auto rule = BaseField::formFields.value(key("tope"));
    ASSERT_TRUE(rule);
    // Shows that the limit arrived by this path, before the verdict that depends on it is judged.
    EXPECT_EQ(BaseField::formFields.value(key("lim"))->calculatedProperties.value("value"), lim);
    const bool stopped = QString::fromUtf8(c.refusal) == kStopped;

    // On the field: the reason in red in place of the message.
    ValidationWidget* control = nullptr;
    for (QWidget* w : screen->fieldControls())
        if (auto* v = qobject_cast<ValidationWidget*>(w))
            control = v;
    ASSERT_TRUE(control);
    QApplication::processEvents();
    auto* reason = control->findChild<QLabel*>("errorText");
    // isVisibleTo ignores whether the control itself is on screen. A missing or hidden label
    // counts as empty text, which is also expected for a broken rule: its message is no stop
    // reason.
    EXPECT_EQ(reason && reason->isVisibleTo(control) ? reason->text() : QString(), stopped ? kStopped : "");

    // Created before the submit, since a spy records only signals emitted after it exists.
    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    runTask(screen->submitForm());
    if (*c.refusal) {
        auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
        ASSERT_TRUE(notice) << "the form was not refused";
        auto* text = notice->findChild<QLabel*>("invalidFieldText");
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->text().contains(QString::fromUtf8(c.refusal))) << text->text().toStdString();
        EXPECT_EQ(top(), screen);
        EXPECT_TRUE(server.uploads("formInstanceV5").isEmpty());
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(server.uploads("formInstanceV5").size(), 1);
}

// Three cases for a path: Stopped has quantity 10 with the slow limit, Broken has 10 with the
// quick one, and Kept has 2 with the quick one and an empty refusal, so it is sent. #NAME joins
// the literal after it, giving names such as CopiedBroken.
#define VERDICTS(NAME, PATH)                                                                                 \
    VerdictCase{#NAME "Stopped", Path::PATH, "10", true, "La fórmula tardó demasiado y se detuvo"},          \
        VerdictCase{#NAME "Broken", Path::PATH, "10", false, "Máximo 5 unidades"}, VerdictCase {             \
#NAME "Kept", Path::PATH, "2", false, ""                                                             \
    }

INSTANTIATE_TEST_SUITE_P(FirstComputed, ValidatorVerdict,
                         ::testing::Values(VERDICTS(Prefilled, Prefilled), VERDICTS(Reopened, Reopened),
                                           VERDICTS(Copied, Copied), VERDICTS(Restored, Restored),
                                           VERDICTS(Edited, Edited)),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) {
                             // GoogleTest needs these names unique and free of spaces and
                             // punctuation; the path plus the outcome gives that.
                             return std::string(info.param.name);
                         });
