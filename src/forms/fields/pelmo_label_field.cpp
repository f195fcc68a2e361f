/*
 * Handles a form label, whose text may hold markup. A new field is set up once by initializeField,
 * while a stored one is rebuilt by fromMap through restoreState. Fill info can replace the label
 * and the visibility, and toFilledFieldXml writes the result. Loading and writing each decide for
 * themselves whether the text is markup or plain.
 */
#include "forms/fields/pelmo_label_field.h"

#include "forms/fields/field_setup.h"
#include "forms/fields/filled_xml.h"
#include "forms/xml_element.h"
#include <QTextStream>

#include <QDomElement>

PelmoLabelField::PelmoLabelField(Args args)
    : BaseField(FieldSetup::withId(std::move(args)), {QStringLiteral("visible")}) {}

QCoro::Task<> PelmoLabelField::initializeField() {
    // A filled live map means the set-up has already run, so a second call changes nothing.
    if (!calculatedProperties.isEmpty())
        co_return;
    auto self = shared_from_this();
    writeKeyProperties();
    co_await FieldSetup::finishWithOwnId(*this);
}

QCoro::Task<> PelmoLabelField::loadWithFillInfo(QDomElement element) {
    auto self = shared_from_this();
    std::optional<QString> label;
    const QDomElement labelElement = element.firstChildElement(QStringLiteral("label"));
    if (!labelElement.isNull()) {
        const QDomElement field = labelElement.firstChildElement(QStringLiteral("field"));
        if (field.isNull()) {
            label = labelElement.text();
        } else {
            const QDomElement link = field.firstChildElement(QStringLiteral("a"));
            // A link is kept as markup, because text() would reduce <a href="x">y</a> to y and
            // lose the target.
            if (link.isNull()) {
                label = field.text();
            } else {
                QString markup;
                QTextStream stream(&markup);
                // An indent of -1 keeps the writer from adding line breaks or spaces to the label.
                link.save(stream, -1);
                label = markup;
            }
        }
    }
    const QDomElement visible = element.firstChildElement(QStringLiteral("visible"));
    // Unset only when the element has no label child; an empty label element still replaces the
    // old text with an empty one.
    if (label) {
        co_await setProperty(QStringLiteral("label"), *label);
        // Both maps get the raw text after setProperty, so definition and live value end up equal
        // whatever setProperty made of it.
        properties.set(QStringLiteral("label"), *label);
        calculatedProperties.set(QStringLiteral("label"), *label);
    }
    if (!visible.isNull())
        co_await setProperty(QStringLiteral("visible"), visible.text());
}

QCoro::Task<std::shared_ptr<BaseField>> PelmoLabelField::fromMap(OrderedJson::Object map, bool recalculate) {
    auto field = BaseField::create<PelmoLabelField>(BaseField::argsFromMap(map));
    QList<RestoredProperty> restored{};
    co_await field->restoreState(std::move(map), recalculate, std::move(restored));
    co_return field;
}

QCoro::Task<QString> PelmoLabelField::toFilledFieldXml() {
    using namespace FilledXml;
    Out o;
    head(o, *this, type);
    // The label keeps the markup of its definition. A label that is no markup (a text a formula
    // built from typed values, holding a lone & or <) goes as text: as markup it would make the
    // whole filled form unwritable.
    const QString label = asHeld(*this, QStringLiteral("label"));
    bool isMarkup = true;
    try {
        // The wrapper gives the parser the single root it needs, as in a <b>c</b>. The parsed
        // result is dropped; only whether parsing throws counts.
        XmlElement::parse(QStringLiteral("<label>") + label + QStringLiteral("</label>"));
    } catch (...) {
        isMarkup = false;
    }
    if (isMarkup)
        o.markup(QLatin1String("label"), label);
    else
        o.el(QLatin1String("label"), label);
    tail(o, *this);
    co_return o.s;
}
