// Values built from other fields, as the seller sees them on the form screen and as the filled
// form sends them: the plain text, never an SQL literal, and reals in SQLite's own text.
#include "screens/forms/form_screen_fixture.h"

#include "controls/calculated_widget.h"
#include "controls/calendar_widget.h"
#include "controls/dropdown_type_widgets.h"
#include "controls/dropdown_widget.h"
#include "controls/number_widget.h"
#include "controls/text_widget.h"
#include "controls/title_widget.h"
#include "core/record_text.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/form_model.h"
#include "forms/formula_engine.h"
#include "records/point_of_sale.h"
#include "records/visit.h"
#include "records/visit_category.h"
#include "screens/forms/form_submission.h"
#include "support/standin_server.h"

#include <QDomDocument>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace {
// The client's name comes from its initial text or is typed into its box; every other field is
// built from a field.
QString formFields(const QString& initialName) {
    QString name = initialName;
    name.replace('&', "&amp;").replace('<', "&lt;");
    return QStringLiteral(
               "<field type=\"textField\" "
               "internalName=\"cliente\"><id>cliente</id><initialText>%1</initialText>"
               "</field>"
               "<field type=\"textField\" internalName=\"copia\"><id>copia</id>"
               "<initialText>[cliente.value]</initialText></field>"
               "<field type=\"labelField\" internalName=\"saludo\"><label>'Cliente: ' || "
               "[cliente.value]</label>"
               "</field>"
               "<field type=\"titleField\" internalName=\"titulo\">"
               "<titleText>'Pedido de ' || [cliente.value]</titleText></field>"
               "<field type=\"calendarField\" internalName=\"cita\"><id>cita</id><type>0</type>"
               "<initialValue>16/12/2026 11:00</initialValue></field>"
               "<field type=\"calendarField\" internalName=\"entrega\"><id>entrega</id><type>0</type>"
               "<initialValue>[cita.value]</initialValue></field>"
               "<field type=\"dropdownField\" internalName=\"quien\"><id>quien</id><type>0</type>"
               "<items>[cliente.value] || '&amp;newline;Otro'</items><values></values></field>"
               "<field type=\"numberField\" internalName=\"precio\"><id>precio</id>"
               "<initialValue>1.15</initialValue></field>"
               "<field type=\"calculatedField\" internalName=\"total\"><id>total</id>"
               "<formula>[precio.value] * 100</formula></field>"
               "<field type=\"calculatedField\" internalName=\"tercio\"><id>tercio</id>"
               "<formula>0.1 * 3</formula></field>")
        .arg(name);
}

// What each field shows and what its element of the filled form holds.
struct Seen {
    QMap<QString, QString> shown;
    QMap<QString, QString> sent; // "field/child" -> text
};

template <class W> W* controlOf(ShowForm* screen, const QString& id) {
    for (auto* w : screen->findChildren<W*>())
        if (w->field().realId == id)
            return w;
    return nullptr;
}

// The children of one field's element in a filled form ("value" -> text), as written.
QMap<QString, QString> sentChildren(const QString& xml, const QString& id) {
    QMap<QString, QString> out;
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(xml)) << xml.toStdString();
    const QDomNodeList ids = doc.elementsByTagName("id");
    for (int i = 0; i < ids.size(); ++i) {
        if (ids.at(i).toElement().text() != id)
            continue;
        const QDomElement field = ids.at(i).parentNode().toElement();
        for (QDomElement c = field.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            out[c.tagName()] = c.text();
    }
    return out;
}
} // namespace

class ValuesFromFields : public ShowFormFixture {
protected:
    Seen seen(ShowForm* screen, qint64 instance) {
        Seen s;
        if (auto* w = controlOf<TextWidget>(screen, "copia"))
            s.shown["copia"] = w->boxText();
        // The label control shows the definition's text; the computed label is what the field holds.
        if (auto f = live<BaseField>("saludo", "-1", "null", instance))
            s.shown["saludo"] = f->calculatedProperties.value("label");
        if (auto* w = controlOf<TitleWidget>(screen, "titulo"))
            s.shown["titulo"] = w->title()->text();
        if (auto* w = controlOf<CalendarWidget>(screen, "entrega"))
            s.shown["entrega"] = w->valueLabel()->text();
        if (auto* w = controlOf<DropdownWidget>(screen, "quien"); w && w->typeControl())
            s.shown["quien"] = w->typeControl()->rowText();
        for (const char* id : {"total", "tercio"})
            if (auto* w = controlOf<CalculatedWidget>(screen, id))
                s.shown[id] = w->editor()->text();

        const QString xml =
            runTask(screen->formModel()->toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, instance));
        QDomDocument doc;
        EXPECT_TRUE(doc.setContent(xml)) << xml.toStdString();
        const QDomNodeList ids = doc.elementsByTagName("id");
        for (int i = 0; i < ids.size(); ++i) {
            const QDomElement field = ids.at(i).parentNode().toElement();
            for (QDomElement c = field.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
                if (c.tagName() == "value" || c.tagName() == "formattedValue" || c.tagName() == "label" ||
                    c.tagName() == "text")
                    s.sent[ids.at(i).toElement().text() + '/' + c.tagName()] = c.text();
        }
        return s;
    }
};

TEST_F(ValuesFromFields, ControlsAndTheFilledFormHoldThePlainText) {
    struct Case {
        const char* name;
        bool typed; // typed into the client's box after the form loaded, else its initial text
    };
    const Case cases[] = {{"Ana", false},
                          {"O'Brien", false},
                          {"D'Arcy", false},
                          {"Ana", true},
                          {"O'Brien", true},
                          {"D'Arcy", true},
                          // Not markup: the label goes as text, and the form can still be written.
                          {"A & B <x>", false}};
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(std::string(c.name) + (c.typed ? " typed" : " initial"));
        BaseField::clearCache();
        const qint64 id = newInstance();
        ShowForm* screen = open(argsFor(formOf(formFields(c.typed ? QString() : name)), id));
        ASSERT_TRUE(screen);
        if (c.typed) {
            auto* box = controlOf<TextWidget>(screen, "cliente");
            ASSERT_TRUE(box && box->lineEdit());
            box->lineEdit()->setFocus();
            QTest::keyClicks(box->lineEdit(), name);
            ASSERT_TRUE(waitUntil([&] {
                return !box->writesPending() &&
                       live<BaseField>("cliente", "-1", "null", id)->calculatedProperties.value("value") ==
                           name;
            }));
            QApplication::processEvents();
        }
        const Seen s = seen(screen, id);

        EXPECT_EQ(s.shown.value("copia"), name);
        EXPECT_EQ(s.sent.value("copia/value"), name);
        EXPECT_EQ(s.shown.value("saludo"), "Cliente: " + name);
        EXPECT_EQ(s.sent.value("saludo/label"), "Cliente: " + name);
        EXPECT_EQ(s.shown.value("titulo"), "Pedido de " + name);
        EXPECT_EQ(s.sent.value("titulo/label"), "Pedido de " + name);
        EXPECT_EQ(s.shown.value("entrega"), "16/12/2026 11:00");
        EXPECT_EQ(s.sent.value("entrega/value"), "16/12/2026 11:00");
        EXPECT_EQ(s.sent.value("entrega/formattedValue"), "16/12/2026 11:00");
        // The options are made at set-up: a name typed later is not chosen.
        const QString chosen = c.typed ? QString() : name;
        EXPECT_EQ(s.shown.value("quien"), chosen);
        EXPECT_EQ(s.sent.value("quien/value"), chosen);
        EXPECT_EQ(s.sent.value("quien/text"), chosen);
        EXPECT_EQ(s.shown.value("total"), "115.0");
        EXPECT_EQ(s.sent.value("total/value"), "115.0");
        EXPECT_EQ(s.shown.value("tercio"), "0.3");
        EXPECT_EQ(s.sent.value("tercio/value"), "0.3");
        window->pages()->close(screen);
        QApplication::processEvents();
    }
}

TEST_F(ValuesFromFields, AValueTooLongForAFormulaFailsItAndTheControlSaysWhy) {
    const qint64 id = newInstance();
    ShowForm* screen =
        open(argsFor(formOf(formFields(QString(FormulaText::maxValueLength + 1, QLatin1Char('x')))), id));
    ASSERT_TRUE(screen);
    const QString message = QStringLiteral("El valor de cliente.value es demasiado largo para una fórmula "
                                           "(más de %1 caracteres)")
                                .arg(FormulaText::maxValueLength);
    auto* copy = controlOf<TextWidget>(screen, "copia");
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->showsErrorView());
    QStringList texts;
    for (auto* label : copy->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(message)) << texts.join(" | ").toStdString();
    // No formula is computed with the value changed: the copy and the label stay empty.
    EXPECT_EQ(copy->boxText(), "");
    EXPECT_EQ(live<BaseField>("saludo", "-1", "null", id)->calculatedProperties.value("label"), "");
}

TEST_F(ValuesFromFields, AnEmptySourceLeavesEachControlAndTheSentFormEmpty) {
    struct Case {
        const char* name;
        const char* target; // the field "destino", built from [src.value]
        bool required;
        const char* filled;       // typed into the source
        const char* shownFilled;  // what the control then shows
        QStringList sentChildren; // the children of destino that carry its value
    };
    const QString required = "<required>1</required>";
    const QList<Case> cases{
        {"text",
         "<field type=\"textField\" internalName=\"destino\"><id>destino</id><label>Destino</label>"
         "<initialText>[src.value]</initialText>%1</field>",
         false,
         "12",
         "12",
         {"value"}},
        {"required text",
         "<field type=\"textField\" internalName=\"destino\"><id>destino</id>"
         "<label>Destino</label><initialText>[src.value]</initialText>%1</field>",
         true,
         "12",
         "12",
         {"value"}},
        {"number",
         "<field type=\"numberField\" internalName=\"destino\"><id>destino</id><label>Destino</label>"
         "<initialValue>[src.value]</initialValue>%1</field>",
         false,
         "12",
         "12",
         {"value"}},
        {"required number",
         "<field type=\"numberField\" internalName=\"destino\"><id>destino</id>"
         "<label>Destino</label><initialValue>[src.value]</initialValue>%1</field>",
         true,
         "12",
         "12",
         {"value"}},
        {"calendar",
         "<field type=\"calendarField\" internalName=\"destino\"><id>destino</id>"
         "<label>Destino</label><type>0</type><initialValue>[src.value]</initialValue>%1</field>",
         false,
         "16/12/2026 11:00",
         "16/12/2026 11:00",
         {"value", "formattedValue"}},
        // The options are made at set-up: a text typed later is offered, not chosen.
        {"dropdown",
         "<field type=\"dropdownField\" internalName=\"destino\"><id>destino</id>"
         "<label>Destino</label><type>0</type><items>[src.value]</items><values></values>%1</field>",
         false,
         "12",
         "",
         {"value", "text"}},
    };
    // The source, and conditions built from it: they keep the empty literal they were written against.
    const QString around =
        "<field type=\"textField\" internalName=\"src\"><id>src</id><label>Origen</label></field>"
        "%1"
        "<field type=\"textField\" internalName=\"cond\"><id>cond</id><label>Condiciones</label>"
        "<visible>[src.value]</visible><required>[src.value]</required>"
        "<readonly>[src.value]</readonly></field>";
    StandinServer server;
    runTask(server.useForClient());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BaseField::clearCache();
        const qint64 id = newInstance(-1);
        const QString fields = around.arg(QString(c.target).arg(c.required ? required : QString()));
        ShowForm* screen = open(argsFor(formOf(fields), id, -1));
        ASSERT_TRUE(screen);
        // The form of no visit.
        const auto field = [id](const QString& name) {
            return BaseField::formFields.value(FieldKey{name, 12, id, "null", "-1", 7, "g", -1});
        };
        auto destino = field("destino");
        auto cond = field("cond");
        auto src = field("src");
        ASSERT_TRUE(destino && cond && src);
        // What the seller sees in the control, and what the filled form holds.
        const auto shown = [&]() -> QString {
            if (auto* w = controlOf<TextWidget>(screen, "destino"))
                return w->boxText();
            if (auto* w = controlOf<NumberWidget>(screen, "destino"))
                return w->lineEdit()->text();
            if (auto* w = controlOf<CalendarWidget>(screen, "destino"))
                return w->valueLabel()->text();
            if (auto* w = controlOf<DropdownWidget>(screen, "destino"); w && w->typeControl())
                return w->typeControl()->rowText();
            ADD_FAILURE() << "no control for destino";
            return "?";
        };
        const auto sent = [&](const QString& xml) {
            const QMap<QString, QString> children = sentChildren(xml, "destino");
            QMap<QString, QString> out;
            for (const QString& name : c.sentChildren)
                out[name] = children.value(name, "absent");
            return out;
        };
        const auto filledForm = [&] {
            return runTask(
                screen->formModel()->toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, id));
        };
        const auto all = [&](const QString& text) {
            QMap<QString, QString> out;
            for (const QString& name : c.sentChildren)
                out[name] = text;
            return out;
        };
        const auto conditionsKeepTheirLiteral = [&] {
            for (const char* key : {"visible", "required", "readonly"})
                EXPECT_EQ(cond->calculatedProperties.value(key), "''") << key;
        };

        EXPECT_EQ(shown(), "");
        EXPECT_EQ(sent(filledForm()), all(""));
        conditionsKeepTheirLiteral();

        // Filled, then emptied again key by key in the source's box.
        auto* box = controlOf<TextWidget>(screen, "src");
        ASSERT_TRUE(box && box->lineEdit());
        box->lineEdit()->setFocus();
        QTest::keyClicks(box->lineEdit(), QString::fromUtf8(c.filled));
        ASSERT_TRUE(waitUntil([&] {
            return !box->writesPending() &&
                   src->calculatedProperties.value("value") == QString::fromUtf8(c.filled);
        }));
        QApplication::processEvents();
        EXPECT_EQ(shown(), QString::fromUtf8(c.shownFilled));
        for (int i = 0; i < QString::fromUtf8(c.filled).size(); ++i)
            QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        ASSERT_TRUE(waitUntil(
            [&] { return !box->writesPending() && src->calculatedProperties.value("value").isEmpty(); }));
        QApplication::processEvents();
        EXPECT_EQ(shown(), "");
        EXPECT_EQ(destino->calculatedProperties.value("value"), "");
        EXPECT_EQ(sent(filledForm()), all(""));
        conditionsKeepTheirLiteral();

        // Sent when the field may stay empty, refused when it is required.
        for (auto* old : window->findChildren<QWidget*>("invalidFieldNotice"))
            delete old;
        const int before = server.uploads("formInstanceV5").size();
        QSignalSpy finished(&BackgroundFormSender::instance(), &BackgroundFormSender::finished);
        const QPointer<ShowForm> sending(screen);
        runTask(screen->submitForm());
        if (c.required) {
            auto* notice = window->findChild<QWidget*>("invalidFieldNotice");
            ASSERT_TRUE(notice);
            auto* text = notice->findChild<QLabel*>("invalidFieldText");
            ASSERT_TRUE(text);
            EXPECT_TRUE(text->text().contains("Destino")) << text->text().toStdString();
            EXPECT_TRUE(text->text().contains("Este campo es requerido")) << text->text().toStdString();
            EXPECT_EQ(top(), screen);
            window->pages()->close(screen);
        } else {
            ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
            const QStringList uploads = server.uploads("formInstanceV5");
            ASSERT_EQ(uploads.size(), before + 1);
            // The filled form is the eleventh of the record's thirteen fields.
            const QList<QStringList> records = RecordText::split(uploads.last(), 13);
            ASSERT_EQ(records.size(), 1);
            EXPECT_EQ(sent(records.first().at(10)), all(""));
            // Left the top: closed, or already deleted.
            EXPECT_TRUE(waitUntil([&] { return !sending || top() != sending.data(); }));
        }
        QApplication::processEvents();
        EXPECT_EQ(server.uploads("formInstanceV5").size(), before + (c.required ? 0 : 1));
    }
}
