// A form holding one control of each kind. With PELMO_SCREENSHOT set to a file name the shown
// window is saved there (the docs/ picture is taken this way under Xvfb).
#include "control_fixture.h"

#include "controls/calculated_widget.h"
#include "controls/calendar_widget.h"
#include "controls/checkbox_widget.h"
#include "controls/dropdown_widget.h"
#include "controls/label_widget.h"
#include "controls/line_widget.h"
#include "controls/number_widget.h"
#include "controls/text_widget.h"
#include "controls/title_widget.h"
#include "controls/validation_widget.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_checkbox_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_label_field.h"
#include "forms/fields/pelmo_line_field.h"
#include "forms/fields/pelmo_number_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_title_field.h"
#include "forms/fields/pelmo_validation_field.h"

#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>

using ControlsGallery = ControlFixture;

// Stacks the controls in one window with preset values and checks that each has something to show.
// The fields come from loaded(), so they count as set up without running their own initialisation.
TEST_F(ControlsGallery, OneOfEachControlInAForm) {
    // The palette's Window colour is painted only when the widget fills its own background, so
    // both settings are needed for a white picture.
    window->setAutoFillBackground(true);
    QPalette white = window->palette();
    white.setColor(QPalette::Window, Qt::white);
    window->setPalette(white);
    window->resize(420, 640);
    layout->setContentsMargins(12, 8, 12, 8);
    // Adding to the layout makes the window the widget's parent. The window then destroys the
    // controls, and nothing here deletes them.
    const auto add = [this](QWidget* w) { layout->addWidget(w); };
    add(new TitleWidget(loaded<PelmoTitleField>("title", {}, {{"titleText", "Visita de seguimiento"}})));
    // The label text goes into the definition, the second argument, while most fields here get
    // their texts as live values in the third.
    add(new LabelWidget(loaded<PelmoLabelField>(
        "label",
        PropertyMap::of({{"label", "Revise el <a href=\"https://example.com\">catálogo vigente</a>"}}))));
    add(new TextWidget(
        loaded<PelmoTextField>("name", {}, {{"label", "Nombre del contacto"}, {"value", "Ana Rojas"}})));
    add(new NumberWidget(
        {}, loaded<PelmoNumberField>("qty", {}, {{"label", "Cantidad"}, {"value", "12"}, {"oneRow", "1"}})));
    add(new CheckboxWidget(
        loaded<PelmoCheckboxField>("ok", {}, {{"label", "Exhibición completa"}, {"value", "1"}})));
    // The value is written day first: 15/12/2026 is the fifteenth of December.
    add(new CalendarWidget({}, loaded<PelmoCalendarField>("when", {},
                                                          {{"label", "Fecha de entrega"},
                                                           {"type", "0"},
                                                           {"calendarType", "0"},
                                                           {"value", "15/12/2026 10:30"}})));
    // The single quotes are part of the value, so the control receives a quoted number.
    add(new CalculatedWidget(
        loaded<PelmoCalculatedField>("total", {}, {{"label", "Total"}, {"value", "'240.5'"}})));
    add(new LineWidget("line", loaded<PelmoLineField>("line", {}, {{"textColor", "#F69E13"}})));
    // The two dropdowns differ in their definition's "type": "1" goes with the product values
    // given here, and "0" below goes with a plain "text".
    add(new DropdownWidget("product", loaded<PelmoDropdownField>(
                                          "product", PropertyMap::of({{"type", "1"}, {"label", "Producto"}}),
                                          {{"productCode", "A-100"},
                                           {"productName", "Arroz 500 g"},
                                           {"productCategory", "Granos"},
                                           {"productTax", "19.0"}})));
    add(new DropdownWidget(
        "option", loaded<PelmoDropdownField>("option", PropertyMap::of({{"type", "0"}, {"label", "Estado"}}),
                                             {{"text", "Abierto"}})));
    add(new ValidationWidget(loaded<PelmoValidationField>(
        "check", PropertyMap::of({{"message", "La cantidad debe ser mayor que cero"}}),
        {{"validation", "1"}, {"textColor", "#D32F2F"}})));
    // The stretch takes the spare height, so the controls stay together at the top and are not
    // spread over the window.
    layout->addStretch(1);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    // Runs the layout and paint events still queued after the window became visible, before the
    // controls are examined.
    QApplication::processEvents();

    // Eleven controls for ten control classes, because the dropdown appears twice. The search
    // covers all descendants, so a FieldControl nested inside another would raise the count;
    // adjust the number when adding one above.
    EXPECT_EQ(window->findChildren<FieldControl*>().size(), 11);
    for (auto* control : window->findChildren<FieldControl*>())
        EXPECT_TRUE(control->showsContent()) << control->metaObject()->className();

    const QString target = qEnvironmentVariable("PELMO_SCREENSHOT");
    // Skipped in an ordinary run. The pause lets late repaints finish, and grab() renders the
    // window's own widgets, so nothing else on the screen gets into the picture.
    if (!target.isEmpty()) {
        QTest::qWait(300);
        ASSERT_TRUE(window->grab().save(target));
    }
}
