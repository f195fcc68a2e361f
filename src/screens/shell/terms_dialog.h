#pragma once
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

class QStackedLayout;
class QLabel;
class QScrollArea;

namespace TermsOfUse {
inline const QString path =
    QStringLiteral("PrivacyPolicies/F-626-06PoliticadeTratamientodedatosPersonales.txt");
inline const QString failureText = QStringLiteral("Failed to load terms of use");
// GET of the chosen server address followed by the terms' path; status 200 gives the body in the
// character set the answer declares (Latin-1 when it declares none or one that cannot be used);
// anything else raises.
QCoro::Task<QString> fetch();
} // namespace TermsOfUse

// "Terminos y condiciones": the terms text, fetched each time the dialog is opened. The text is
// shown a piece at a time (TextClip::pieceEnd), the next piece when the seller scrolls near the
// end, so that terms of any size open at once.
class TermsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TermsDialog(QWidget* parent = nullptr);
    // Opens a dialog over the window of `parent` without waiting for it.
    static TermsDialog* open(QWidget* parent);

    bool isFetching() const;
    // The terms text shown so far, or the error text, once the fetch has ended ("" before).
    QString shownText() const;

private:
    QCoro::Task<> load();
    bool nearTheEnd() const;
    void readOnSoon();
    void showNextPiece();
    QStackedLayout* _views;
    QScrollArea* _scroll;
    QWidget* _pieces;
    QLabel* _error;
    QString _terms;
    qsizetype _shownUpTo = 0;
    bool _readOnQueued = false;
};
