// A control that opened in its error view never made its input: a send asks it all the same, and
// it answers from its field. While the formula that put it there has no answer, the form is
// refused with the reason; once that formula answers (the view stays as it was made), the form
// goes once. Over every control type, through the real form screen and the stand-in server.
#include "form_screen_fixture.h"

#include "controls/control_types.h"
#include "controls/field_control.h"
#include "records/visit.h"
#include "screens/forms/form_submission.h"
#include "store/database_handler.h"
#include "support/standin_server.h"

#include <QLabel>
#include <QSignalSpy>

namespace {
// A count of [lim.value] rows: past the formula's budget for the slow limit, quick for the other.
QString count() {
    return QStringLiteral("(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT "
                          "[lim.value]) SELECT count(*) FROM r)");
}

// The field under test: its label reads the count, or (a number's bound) its maximum does.
QString fieldOf(const QString& type, bool bound) {
    const QString label = bound ? QStringLiteral("Campo") : QStringLiteral("'Campo ' || ") + count();
    const QString extra = bound ? QStringLiteral("<initialValue>5</initialValue><maxValue>") + count() +
                                      QStringLiteral(" * 0 + 8</maxValue>")
                                : QString();
    return QStringLiteral(
               "<field type=\"%1\" internalName=\"campo\"><id>campo</id><label>%2</label>%3</field>")
        .arg(type, label.toHtmlEscaped(), extra);
}

struct SendCase {
    QString type;
    bool bound = false; // a stopped maximum instead of a stopped label
    qint64 visit = -1;  // -1: an independent form; else the visit's order
};

class ErrorViewSend : public VisitFormFixture {
protected:
    // The text of the window's refusal card, "" when none is shown.
    QString refusal() const {
        for (auto* card : window->findChildren<QWidget*>("invalidFieldNotice"))
            if (card->isVisible())
                return card->findChild<QLabel*>("invalidFieldText")->text();
        return {};
    }

    void run(const SendCase& c, StandinServer& server, QSignalSpy& sent) {
        const qint64 id = newInstance(c.visit);
        const QString fields =
            QStringLiteral("<field type=\"numberField\" internalName=\"lim\"><id>lim</id><label>Tope</label>"
                           "<initialValue>20000000</initialValue></field>") +
            fieldOf(c.type, c.bound);
        ShowForm* screen = open(argsFor(formOf(fields), id, c.visit, true));
        ASSERT_TRUE(screen);
        const auto key = [&](const QString& f) { return FieldKey{f, 12, id, "null", "-1", 7, "g", c.visit}; };
        auto field = BaseField::formFields.value(key("campo"));
        ASSERT_TRUE(field);
        FieldControl* control = nullptr;
        for (QWidget* w : screen->fieldControls())
            if (auto* f = qobject_cast<FieldControl*>(w); f && f->fieldPtr() == field)
                control = f;
        ASSERT_TRUE(control);
        // The case this is about: the error view was fixed when the control was made.
        ASSERT_TRUE(control->showsErrorView())
            << field->calculatedProperties.value("label").toStdString() << " / "
            << field->properties.value("errorMessage").toStdString();
        ASSERT_FALSE(control->builtInput());

        // Sent while the formula still has no answer: refused, with the reason, and nothing goes.
        const qsizetype before = server.uploads("formInstanceV5").size();
        runTask(screen->submitForm());
        QApplication::processEvents();
        ASSERT_TRUE(refusal().contains(kStopped)) << refusal().toStdString();
        ASSERT_EQ(top(), screen);
        EXPECT_EQ(
            db->query("SELECT formXML FROM formInstances WHERE localId = ?", {id}).first().at(0).toString(),
            "");
        EXPECT_EQ(server.uploads("formInstanceV5").size(), before);

        // The seller types a limit the count reaches in time: the formula answers, the error goes
        // from the field while the view stays as it was made, and the form goes once.
        const qsizetype ended = sent.size();
        runTask(BaseField::formFields.value(key("lim"))->setProperty("value", "10"));
        ASSERT_TRUE(waitUntil([&] { return field->properties.value("errorMessage").isEmpty(); }));
        EXPECT_TRUE(control->showsErrorView());
        runTask(screen->submitForm());
        ASSERT_TRUE(waitUntil([&] { return sent.size() == ended + 1; }));
        EXPECT_EQ(server.uploads("formInstanceV5").size(), before + 1);
        EXPECT_TRUE(sent.last().at(1).toBool());
        ASSERT_TRUE(waitUntil([&] { return top() != screen; }));
        FormSubmission::closeRefusals(id);
    }
};
} // namespace

TEST_F(ErrorViewSend, EveryControlInItsFixedErrorViewRefusesWithTheReasonAndGoesOnceItsFormulaAnswers) {
    StandinServer server;
    runTask(server.useForClient());
    QSignalSpy sent(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
    QList<SendCase> cases;
    // Every type whose control can be made in its error view: those that choose it again at each
    // notice (calculated, validator) build their input all the same; a table shows no error view.
    const QStringList builtAnyway{"calculatedField", "validatorField", "tableField"};
    for (const ControlType& type : ControlTypes::all())
        if (!builtAnyway.contains(type.typeCode))
            cases << SendCase{type.typeCode};
    ASSERT_GE(cases.size(), 15);
    cases << SendCase{"numberField", true} << SendCase{"numberField", false, 99}
          << SendCase{"numberField", true, 99} << SendCase{"textField", false, 99};
    for (const SendCase& c : cases) {
        SCOPED_TRACE((c.type + (c.bound ? " with a stopped maximum" : " with a stopped label") +
                      (c.visit < 0 ? " on an independent form" : " on a visit's form"))
                         .toStdString());
        run(c, server, sent);
        if (HasFatalFailure())
            return;
    }
}
