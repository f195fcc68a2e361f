#pragma once
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

// The page of a report view: pop-ups are refused, and every device permission is asked of the
// user, naming the site that asks.
class ReportPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit ReportPage(QObject* parent = nullptr);
    // The question shown for a permission request.
    static QString permissionText(const QUrl& origin, QWebEnginePage::Feature feature);
    static QString featureName(QWebEnginePage::Feature feature);
    // Tests answer the dialog through this: the dialog of the last request.
    QWidget* lastDialog() const { return _lastDialog; }

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    void askPermission(const QUrl& origin, QWebEnginePage::Feature feature);
    QPointer<QWidget> _lastDialog;
};
