/*
 * Checks the controls that only display something: label, title, line and validation message. A
 * test gives a field a definition map and, where needed, a live map, shows a control for it and
 * reads back what the control displays. Links run through a fake launcher that writes into the
 * fixture's opened list, while refusals are read from the fixture's log. Later changes reach a
 * control through setProperty, or through a direct write to a map followed by a notice or an
 * update.
 */
#include "control_fixture.h"

#include "controls/label_widget.h"
#include "controls/line_widget.h"
#include "controls/title_widget.h"
#include "controls/validation_widget.h"
#include "forms/fields/pelmo_label_field.h"
#include "forms/fields/pelmo_line_field.h"
#include "forms/fields/pelmo_title_field.h"
#include "forms/fields/pelmo_validation_field.h"
#include "platform/url_launcher.h"
#include "ui/decorations.h"
#include "ui/message_bar.h"

#include <QFrame>
#include <QLabel>

namespace {
// Stands in for the platform's launcher and writes to a list it does not own. The list must
// outlive the launcher, which holds because the fixture owns the list and TearDown drops the
// launcher first.
class FakeLauncher : public UrlLauncher {
public:
    QList<QUrl>* opened;
    bool fail = false;
    explicit FakeLauncher(QList<QUrl>* o, bool f = false) : opened(o), fail(f) {}
    QCoro::Task<bool> canLaunchUrl(const QUrl&) override { co_return true; }
    // The throw comes before the append, so a failed launch leaves the list unchanged. Inside a
    // coroutine the exception is kept in the task and reaches the caller when it awaits the
    // result.
    QCoro::Task<bool> launchUrl(const QUrl& url, LaunchMode) override {
        if (fail)
            throw std::runtime_error("no handler");
        opened->append(url);
        co_return true;
    }
};

class DisplayControls : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        UrlLauncher::setInstance(std::make_unique<FakeLauncher>(&opened));
    }
    // Without a main window the message bar's texts go to the debug log.
    QStringList messages() const {
        // Keeps the log's order and cuts the nine characters of the prefix, so "Message: M" comes
        // back as "M"; other log lines are skipped.
        QStringList out;
        for (const QString& line : log)
            if (line.startsWith("Message: "))
                out << line.mid(9);
        return out;
    }
    void TearDown() override {
        UrlLauncher::setInstance(nullptr);
        ControlFixture::TearDown();
    }
    LabelWidget* label(const QString& id, const QString& text) {
        return show(new LabelWidget(loaded<PelmoLabelField>(id, PropertyMap::of({{"label", text}}))));
    }
    QList<QUrl> opened;
};
} // namespace

TEST_F(DisplayControls, LabelLinksOpenOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* href;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/a?b=1", true}, {"http://example.com", true},  {"mailto:ana@example.com", true},
        {"tel:+573001234567", true},         {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"ftp://example.com/x", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Both records are shared by the cases; without clearing them, the second link would find
        // two entries where exactly one is expected.
        opened.clear();
        log.clear();
        auto* w =
            label(QString("l%1").arg(n++), QString("Ver <a href=\"%1\">el catálogo</a> hoy").arg(c.href));
        ASSERT_TRUE(w->link()) << c.href;
        EXPECT_EQ(w->link()->label()->text(), "el catálogo"); // only the anchor's own text
        EXPECT_FALSE(w->textLabel());
        runTask(w->openLink());
        if (c.opens) {
            ASSERT_EQ(opened.size(), 1) << c.href;
            EXPECT_EQ(opened.first().toString(), QString::fromLatin1(c.href));
            EXPECT_TRUE(messages().isEmpty()) << c.href;
        } else {
            // A refused scheme must stop before the launcher, so nothing is recorded and one
            // message explains it. Only its beginning is compared, which leaves the reason after
            // the address open.
            EXPECT_TRUE(opened.isEmpty()) << c.href;
            ASSERT_EQ(messages().size(), 1) << c.href;
            EXPECT_TRUE(
                messages().first().startsWith(QString("No es posible abrir el link \"%1\". ").arg(c.href)))
                << messages().first().toStdString();
        }
    }
}

TEST_F(DisplayControls, LabelLinkWithoutAddressOrFailingLauncherAndPlainTexts) {
    auto* noHref = label("a", "<a>sin destino</a>");
    runTask(noHref->openLink());
    EXPECT_EQ(messages(), QStringList{"No es posible abrir el link \"\""});

    UrlLauncher::setInstance(std::make_unique<FakeLauncher>(&opened, true));
    log.clear();
    auto* failing = label("b", "<a href=\"https://example.com\">web</a>");
    runTask(failing->openLink());
    EXPECT_EQ(messages(), QStringList{"No es posible abrir el link \"https://example.com\". no handler"});

    // Markup that is no link is shown as the server wrote it, never as rich text.
    auto* plain = label("c", "<b>Precio</b> <img src=x>");
    ASSERT_TRUE(plain->textLabel());
    // QLabel::text() returns the same string whatever the format, so the text alone would not show
    // that the markup stays unrendered; the format is checked too.
    EXPECT_EQ(plain->textLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(plain->textLabel()->text(), "<b>Precio</b> <img src=x>");

    // The live label has no effect: the definition's text is shown.
    auto f = loaded<PelmoLabelField>("d", PropertyMap::of({{"label", "Definición"}}), {{"label", "En vivo"}});
    auto* w = show(new LabelWidget(f));
    EXPECT_EQ(w->textLabel()->text(), "Definición");
}

TEST_F(DisplayControls, TitleAndLine) {
    auto t = loaded<PelmoTitleField>("t", {}, {{"titleText", "Datos del cliente"}, {"textColor", "#0000ff"}});
    auto* title = show(new TitleWidget(t));
    EXPECT_EQ(title->title()->text(), "Datos del cliente");
    EXPECT_TRUE(title->title()->font().bold());
    runTask(t->setProperty("titleText", "Otro"));
    EXPECT_EQ(title->title()->text(), "Otro");

    auto l = loaded<PelmoLineField>("l", {}, {{"textColor", "#ff0000"}});
    auto* line = show(new LineWidget("lineKey", l));
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->line()->height(), 2);
    EXPECT_EQ(line->line()->palette().color(QPalette::Window), QColor(255, 0, 0));

    // In a grid cell nothing shows, not even an error.
    auto cell = loaded<PelmoLineField>("cell", PropertyMap::of({{"errorMessage", "boom"}}));
    // The third argument marks a grid cell, and it takes precedence over the error message set in
    // the definition.
    auto* inCell = show(new LineWidget("cellKey", cell, true));
    EXPECT_FALSE(inCell->isVisible());
    EXPECT_FALSE(inCell->showsErrorView());
}

TEST_F(DisplayControls, ValidationMessageShowsWhileTheRuleIsBroken) {
    struct Case {
        std::optional<QString> validation;
        bool shown;
    };
    // Only 0, bare or in single quotes, counts as a rule that holds and hides the message. An
    // absent or empty value counts as broken: the case with "" shows the message, the one with
    // "'0'" does not.
    const Case cases[] = {{std::nullopt, true}, {QString("1"), true},  {QString("'1'"), true},
                          {QString(""), true},  {QString("0"), false}, {QString("'0'"), false}};
    int n = 0;
    for (const auto& c : cases) {
        auto f = loaded<PelmoValidationField>(QString("v%1").arg(n++),
                                              PropertyMap::of({{"message", "Revise el total"}}),
                                              {{"visible", "0"}}); // visible plays no part
        // For nullopt the key is left out of the live map altogether, which is a different state
        // from holding an empty string.
        if (c.validation)
            f->calculatedProperties.set("validation", *c.validation);
        auto* w = show(new ValidationWidget(f));
        EXPECT_EQ(w->showsContent(), c.shown);
        if (c.shown)
            EXPECT_EQ(w->message()->text(), "Revise el total");
    }
    // The engine breaking the rule shows the message without a rebuild by the screen; an error
    // switches to the error view at a notice.
    showFormulas();
    auto f = loaded<PelmoValidationField>(
        "v", PropertyMap::of({{"message", "M"}, {"validation", "[a.value] > 1"}}), {{"validation", "0"}});
    auto* w = show(new ValidationWidget(f));
    EXPECT_FALSE(w->showsContent());
    runTask(f->setProperty("validation", "1"));
    EXPECT_TRUE(w->showsContent());
    showFormulas();
    f->notifyListeners();
    EXPECT_EQ(w->findChild<QWidget*>("normalView")->findChild<FormulaPanel*>()->text(),
              "ID: v\nValidación: [a.value] > 1\nCalculated validación: 1");
    f->properties.set("errorMessage", "no such column");
    f->notifyListeners();
    EXPECT_TRUE(w->showsErrorView());
}

// The message shown is the one the refusal and the filled form carry: a reference to a field
// without a value shows as nothing, never as its brackets.
TEST_F(DisplayControls, ValidationMessageShowsItsReferencesComputed) {
    auto quantity = make<PelmoLineField>("cantidad");
    auto f = make<PelmoValidationField>(
        "tope", PropertyMap::of({{"validation", "1"}, {"message", "Máximo [cantidad.value] unidades"}}));
    runTask(f->initializeField());
    auto* w = show(new ValidationWidget(f));
    // The empty reference leaves the spaces on both sides in place, hence two spaces between the
    // words.
    EXPECT_EQ(w->message()->text(), "Máximo  unidades");
    // The value is written straight into the live map, so update() is called on the validation
    // field to compute its message again with 5.
    quantity->calculatedProperties.set("value", "5");
    runTask(f->update());
    EXPECT_EQ(w->message()->text(), "Máximo 5 unidades");
}
