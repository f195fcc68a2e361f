#include "ui/emergency_button_wrapper.h"

#include "core/guarded.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "sync/emergency.h"
#include "ui/emergency_button.h"
#include "ui/emergency_dialog.h"

#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QCoro::Task<> loadPosition(QPointer<EmergencyButtonWrapper> wrapper, double* left, double* bottom) {
    auto* prefs = co_await DatabasePreferences::getInstance();
    if (!wrapper)
        co_return;
    *left = prefs->getDouble(EmergencyButtonWrapper::leftKey).value_or(-1);
    *bottom = prefs->getDouble(EmergencyButtonWrapper::bottomKey).value_or(EmergencyButtonWrapper::margin);
    wrapper->refresh();
}

QCoro::Task<> savePosition(double left, double bottom) {
    auto* prefs = co_await DatabasePreferences::getInstance();
    co_await prefs->setDouble(EmergencyButtonWrapper::leftKey, left);
    co_await prefs->setDouble(EmergencyButtonWrapper::bottomKey, bottom);
}
} // namespace

EmergencyButtonWrapper::EmergencyButtonWrapper(QWidget* page, QWidget* parent)
    : QWidget(parent), _page(page), _button(new EmergencyButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_page)
        layout->addWidget(_page);
    connect(_button, &EmergencyButton::clicked, this, &EmergencyButtonWrapper::onPressed);
    connect(_button, &EmergencyButton::dragMoved, this, &EmergencyButtonWrapper::onDragMoved);
    connect(_button, &EmergencyButton::dragEnded, this, &EmergencyButtonWrapper::onDragEnded);
    _button->hide();

    Guarded::start(loadPosition(QPointer<EmergencyButtonWrapper>(this), &_left, &_bottom),
                   QStringLiteral("emergency button position"));
    Guarded::start(Emergency::initSms(), QStringLiteral("emergency permissions"));
    refresh();
}

void EmergencyButtonWrapper::refresh() {
    if (!User::showEmergencyButton) {
        _button->hide();
        return;
    }
    const int size = EmergencyButton::size;
    const double x = _left >= 0 ? _left : width() - margin - size;
    const double y = height() - _bottom - size;
    _button->move(qRound(x), qRound(y));
    _button->show();
    _button->raise();
}

void EmergencyButtonWrapper::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void EmergencyButtonWrapper::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void EmergencyButtonWrapper::onDragMoved(QPoint delta) {
    const double size = EmergencyButton::size;
    const double w = width();
    const double h = height();
    if (_left < 0)
        _left = w - margin - size;
    _left += delta.x();
    _bottom -= delta.y(); // moving down lowers the button
    _left = std::clamp(_left, 0.0, std::max(0.0, w - size));
    _bottom = std::clamp(_bottom, 0.0, std::max(0.0, h - size));
    refresh();
}

void EmergencyButtonWrapper::onDragEnded() {
    Guarded::start(savePosition(_left, _bottom), QStringLiteral("emergency button position"));
}

void EmergencyButtonWrapper::onPressed() {
    Guarded::start(EmergencyDialog::showEmergencyDialog(this), QStringLiteral("emergency dialog"));
}
