#include "screens/shell/terms_dialog.h"

#include "core/errors.h"
#include "core/guarded.h"
#include "net/soap_call.h"
#include "net/webservice_helper.h"
#include "ui/decorations.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace TermsOfUse {
QCoro::Task<QString> fetch() {
    const QString base = co_await WebServiceHelper::serverUrl();
    const QString url = base + path;
    const soap::HttpResult answer = co_await soap::get(url, 30000, failureText);
    if (answer.outcome != soap::Outcome::Answered || answer.status != 200)
        throw PelmoError(failureText);
    try {
        co_return soap::decodeBody(answer.body, answer.contentType);
    } catch (const soap::XmlError&) {
        // A character set Qt does not know, or bytes not valid in it: the text is still shown, read as
        // Latin-1.
        co_return QString::fromLatin1(answer.body);
    }
}
} // namespace TermsOfUse

TermsDialog::TermsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Terminos y condiciones"));
    setModal(true);
    resize(560, 520);
    auto* col = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout();
    auto* title = new PlainLabel(QStringLiteral("Terminos y condiciones"), this);
    title->setFont(Theme::font(20, true));
    titleRow->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeTerms"));
    close->setIcon(Theme::icon(QStringLiteral("icons/close")));
    close->setAutoRaise(true);
    titleRow->addWidget(close);
    col->addLayout(titleRow);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);

    _views = new QStackedLayout();
    auto* waiting = new QWidget(this);
    auto* waitingCol = new QVBoxLayout(waiting);
    waitingCol->addWidget(new ProgressCircle(20, 3, QColor::fromRgba(Theme::primaryBlue), waiting), 0,
                          Qt::AlignCenter);
    _views->addWidget(waiting);
    _error = new PlainLabel(QStringLiteral("Error cargando terminos y condiciones"), this);
    _error->setAlignment(Qt::AlignCenter);
    _views->addWidget(_error);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    _text = new PlainLabel(scroll);
    _text->setObjectName(QStringLiteral("termsText"));
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scroll->setWidget(_text);
    _views->addWidget(scroll);
    col->addLayout(_views, 1);
    Guarded::start(load(), QStringLiteral("terms of use"));
}

TermsDialog* TermsDialog::open(QWidget* parent) {
    auto* dialog = new TermsDialog(parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->QDialog::open();
    return dialog;
}

bool TermsDialog::isFetching() const {
    return _views->currentIndex() == 0;
}

QString TermsDialog::shownText() const {
    switch (_views->currentIndex()) {
    case 1:
        return _error->text();
    case 2:
        return _text->text();
    default:
        return {};
    }
}

QCoro::Task<> TermsDialog::load() {
    QPointer<TermsDialog> self(this);
    QString text;
    bool failed = false;
    try {
        text = co_await TermsOfUse::fetch();
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        _views->setCurrentIndex(1);
    } else {
        _text->setText(text);
        _views->setCurrentIndex(2);
    }
}
