#pragma once
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

// The form screen's container: the controls that were given a form-field key register here, so
// that the submission can run their own checks (validate) and save hooks (save) together.
class FormContainer {
public:
    void add(const QString& key, QWidget* control);
    void clear() {
        _controls.clear();
        _at.clear();
    }
    // Runs every registered control's check (each shows its own message); false when any fails.
    bool validate();
    // Runs every registered control's save hook.
    void save();
    QStringList keys() const;

private:
    QList<std::pair<QString, QPointer<QWidget>>> _controls;
    // Where each key stands in _controls: a form of thousands of controls registers them in time
    // that grows with their number, not with its square.
    QHash<QString, qsizetype> _at;
};
