/*
 * Downloads a text and shows it in a modal dialog that lays it out piece by piece. The constructor
 * stacks a waiting, an error and a text view and starts load(), which switches to the error or the
 * text once the fetch ends. From there showNextPiece() and readOnSoon() keep each other going, one
 * event-loop turn at a time, until enough text lies below the visible part or none is left; the
 * scroll bar's signals wake them again. _shownUpTo marks where the text already in labels ends.
 */
#include "screens/shell/terms_dialog.h"

#include "core/errors.h"
#include "core/guarded.h"
#include "core/off_thread.h"
#include "core/text_clip.h"
#include "net/soap_call.h"
#include "net/webservice_helper.h"
#include "ui/decorations.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace TermsOfUse {
QCoro::Task<QString> fetch() {
    const QString base = co_await WebServiceHelper::serverUrl();
    const QString url = base + path;
    const soap::HttpResult answer = co_await soap::get(url, 30000, failureText);
    if (answer.outcome != soap::Outcome::Answered || answer.status != 200)
        throw PelmoError(failureText);
    // Decoded off the window's thread: terms of megabytes take longer than a frame.
    auto decode = [body = answer.body, type = answer.contentType]() -> QString {
        try {
            return soap::decodeBody(body, type);
        } catch (const soap::XmlError&) {
            // A character set Qt does not know, or bytes not valid in it: the text is still shown,
            // read as Latin-1.
            return QString::fromLatin1(body);
        }
    };
    // The lambda owns copies of the body and its type, so the other thread reads nothing of this
    // coroutine's.
    co_return co_await OffThread::run(std::move(decode));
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

    // The order of adding is the index used elsewhere: 0 waiting, 1 error, 2 text. isFetching(),
    // shownText() and load() depend on it.
    _views = new QStackedLayout();
    auto* waiting = new QWidget(this);
    auto* waitingCol = new QVBoxLayout(waiting);
    waitingCol->addWidget(new ProgressCircle(20, 3, QColor::fromRgba(Theme::primaryBlue), waiting), 0,
                          Qt::AlignCenter);
    _views->addWidget(waiting);
    _error = new PlainLabel(QStringLiteral("Error cargando terminos y condiciones"), this);
    _error->setAlignment(Qt::AlignCenter);
    _views->addWidget(_error);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("termsScroll"));
    _scroll->setWidgetResizable(true);
    _pieces = new QWidget(_scroll);
    auto* piecesCol = new QVBoxLayout(_pieces);
    piecesCol->setContentsMargins(0, 0, 0, 0);
    piecesCol->setSpacing(0);
    // Stays the last item: it takes up the spare height, so a short text sits at the top.
    piecesCol->addStretch(1);
    _scroll->setWidget(_pieces);
    _views->addWidget(_scroll);
    // Near the end of what is shown, the next piece follows.
    QScrollBar* bar = _scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &TermsDialog::readOnSoon);
    // A new piece or a resized window changes the range without necessarily moving the bar's
    // value.
    connect(bar, &QScrollBar::rangeChanged, this, &TermsDialog::readOnSoon);
    col->addLayout(_views, 1);
    // Comes last because load() ends by switching views, which must exist by then.
    Guarded::start(load(), QStringLiteral("terms of use"));
}

TermsDialog* TermsDialog::open(QWidget* parent) {
    auto* dialog = new TermsDialog(parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qualified, as the static open() hides the one of QDialog. Closing deletes the dialog, so
    // callers must not keep the returned pointer beyond that.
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
        return _terms.left(_shownUpTo);
    default:
        return {};
    }
}

QCoro::Task<> TermsDialog::load() {
    // The dialog can be closed and deleted during the fetch; the coroutine's locals outlive it,
    // its members do not.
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
        _terms = text;
        _shownUpTo = 0;
        // Filled before the switch, so the text view never appears empty first.
        showNextPiece();
        _views->setCurrentIndex(2);
    }
}

bool TermsDialog::nearTheEnd() const {
    const QScrollBar* bar = _scroll->verticalScrollBar();
    // Within one viewport height of the end: with a maximum of 1000 and a viewport of 400, true
    // from 600 on. Also true when everything fits, as value and maximum are then both 0.
    return bar->value() >= bar->maximum() - _scroll->viewport()->height();
}

void TermsDialog::readOnSoon() {
    if (_readOnQueued || _shownUpTo >= _terms.size() || !nearTheEnd())
        return;
    // One piece per turn of the event loop: each costs a frame at most to lay out.
    _readOnQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, since showNextPiece() calls readOnSoon(), which would otherwise return at
        // once and end the chain.
        _readOnQueued = false;
        // Checked again: the layout or the scroll position may have changed since the timer was
        // set.
        if (_shownUpTo < _terms.size() && nearTheEnd())
            showNextPiece();
    });
}

void TermsDialog::showNextPiece() {
    const qsizetype end = TextClip::pieceEnd(_terms, _shownUpTo);
    auto* piece = new PlainLabel(_pieces);
    piece->setObjectName(_shownUpTo == 0 ? QStringLiteral("termsText") : QStringLiteral("termsMore"));
    piece->setWordWrap(true);
    piece->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    piece->setTextInteractionFlags(Qt::TextSelectableByMouse);
    piece->setText(TextClip::displayCut(_terms.mid(_shownUpTo, end - _shownUpTo)));
    auto* col = static_cast<QVBoxLayout*>(_pieces->layout());
    // In front of the closing stretch, hence count() - 1.
    col->insertWidget(col->count() - 1, piece);
    _shownUpTo = end;
    readOnSoon(); // a short piece may not fill the view
}
