#pragma once
#include <QObject>
#include <QString>

// The form screen's busy flag and progress text, process-wide. While the flag is up no field
// state is stored.
class FormScreenBusy : public QObject {
    Q_OBJECT
public:
    static FormScreenBusy& instance();
    static bool formScreenBusy() { return instance()._busy; }
    static QString progressText() { return instance()._text; }
    static void set(bool busy, const QString& text = {});
    // A new progress text; the flag stays as it is.
    static void progress(const QString& text) { set(formScreenBusy(), text); }

signals:
    void changed();

private:
    bool _busy = false;
    QString _text;
};
