/*
 * Lays out a fixed block of explanatory texts above a two-column grid of settings and fills in the
 * grid's values. The constructor keeps pointers to the four value labels and ends by handing the
 * session's values from User to showValues, which turns them into text and colour. Nothing here
 * listens for changes in User, so a later value appears only when showValues is called again.
 */
#include "ui/emergency_config_section.h"

#include "core/text_clip.h"
#include "store/user.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// Sizes in pixels, as on the rest of the configuration screen.
QLabel* text(const QString& t, int size, bool bold = false) {
    // Created without a parent: the layout that receives the label gives it to the section, which
    // then deletes it.
    auto* label = new PlainLabel(t);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(Theme::font(size, bold));
    return label;
}

// Null and empty strings both give the phrase, so a row without a value is not left blank. A
// string of spaces is not empty and passes unchanged.
QString orNotConfigured(const QString& value) {
    return value.isEmpty() ? QStringLiteral("No configurado") : value;
}
} // namespace

EmergencyConfigSection::EmergencyConfigSection(QWidget* parent) : FilledBackground(Qt::white, parent) {
    setObjectName(QStringLiteral("emergencyConfigSection"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(text(QStringLiteral("Configuración de Botón de Emergencia"), 16, true));
    layout->addWidget(
        text(QStringLiteral(
                 "Los ajustes para el Botón de Emergencia se configuran a nivel de servidor. Por favor, "
                 "póngase en contacto con su administrador para solicitar la habilitación de esta función."),
             14));
    layout->addWidget(text(
        QStringLiteral("El Botón de Emergencia, al activarse, envía alertas automáticas a los contactos "
                       "predefinidos (por SMS, llamada y correo electrónico) en caso de emergencia. Esta "
                       "función está diseñada para ayudarle a recibir asistencia de forma inmediata en "
                       "situaciones críticas."),
        14));
    layout->addWidget(text(
        QStringLiteral("Al modificar la configuracion del boton de emergencia, debe cerrar y abrir esta app "
                       "(no es necesario cerrar sesion - basta con cerrar y abrir la app) para tomar los "
                       "cambios."),
        14));
    layout->addWidget(text(QStringLiteral("Configuración actual:"), 16));

    auto* grid = new QGridLayout;
    // The order here sets both the grid row and the index in values, from which the members are
    // taken below. A label inserted in the middle shifts the later ones, so the indices must
    // change with it.
    const QStringList labels = {QStringLiteral("Botón de Emergencia: "), QStringLiteral("Número para SMS: "),
                                QStringLiteral("Número para llamada: "),
                                QStringLiteral("Correo electrónico: ")};
    QList<QLabel*> values;
    for (int i = 0; i < labels.size(); ++i) {
        // Not made with text(), which would turn on word wrap: the names stay on one line while
        // the values beside them may wrap.
        auto* label = new PlainLabel(labels[i]);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFont(Theme::font(14));
        QLabel* value = text(QString(), 14, true);
        value->setTextInteractionFlags(Qt::NoTextInteraction);
        grid->addWidget(label, i, 0);
        grid->addWidget(value, i, 1);
        values << value;
    }
    grid->setColumnStretch(1, 1);
    // The grid has no parent widget until this call, which also makes its labels children of the
    // section.
    layout->addLayout(grid);
    _button = values[0];
    _sms = values[1];
    _call = values[2];
    _email = values[3];
    // Must come after the four assignments, since showValues writes through those pointers.
    showValues(User::showEmergencyButton, User::emergencySmsNumber, User::emergencyCallNumber,
               User::emergencyEmail);
}

void EmergencyConfigSection::showValues(bool shown, const QString& sms, const QString& call,
                                        const QString& email) {
    _button->setText(shown ? QStringLiteral("Activado") : QStringLiteral("Desactivado"));
    _button->setStyleSheet(shown ? QStringLiteral("color: #4CAF50;") : QStringLiteral("color: #F44336;"));
    // The fallback is applied before the cut, so an empty sms reaches displayCut as "No
    // configurado".
    _sms->setText(TextClip::displayCut(orNotConfigured(sms)));
    _call->setText(TextClip::displayCut(orNotConfigured(call)));
    _email->setText(TextClip::displayCut(orNotConfigured(email)));
}
