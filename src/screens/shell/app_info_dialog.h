#pragma once
#include "ui/decorations.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QWidget>

class QComboBox;
class QStackedLayout;

// The environment choice: which pair of server addresses the whole program uses.
class EnvironmentChoice : public FilledBackground {
    Q_OBJECT
public:
    explicit EnvironmentChoice(QWidget* parent = nullptr);
    QComboBox* choice() const { return _choice; }
    bool isReady() const;
    // Writes "environment", "serverUrl" and "initUrl" for the named environment, without waiting.
    static void choose(const QString& name);

private:
    QCoro::Task<> load();
    QStackedLayout* _views;
    QComboBox* _choice;
};

// The application information: version, device id (with a copy button) and the environment.
class AppInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit AppInfoDialog(QWidget* parent = nullptr);
    static AppInfoDialog* open(QWidget* parent);

    QString versionLine() const { return _versionLine; }
    QString deviceId() const { return _deviceId; }
    EnvironmentChoice* environmentChoice() const { return _environment; }
    void copyDeviceId();

private:
    QString _versionLine;
    QString _deviceId;
    EnvironmentChoice* _environment;
};
