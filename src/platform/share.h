#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

// Hands a file to the platform's share facility. The desktop has no share sheet: it saves a copy
// where the user chooses.
class Share {
public:
    virtual ~Share() = default;
    // Shares the file with an accompanying text; false when nothing was shared (the user gave up
    // or the copy failed).
    virtual QCoro::Task<bool> shareFile(QString path, QString text) = 0;

    static Share& instance();
    // Replaces the share facility (tests); nullptr restores the desktop one.
    static void setInstance(std::unique_ptr<Share> share);
};

// The desktop's share: asks where to save (a save dialog that the UI installs at start-up) and
// copies the file there, replacing a file of that name.
class DesktopShare : public Share {
public:
    // Given the suggested file name and the text, answers the chosen path ("" when cancelled).
    using ChooseDestination = std::function<QCoro::Task<QString>(QString suggestedName, QString text)>;
    static void setChooseDestination(ChooseDestination choose);
    // Where the save dialog starts: the suggested name in the user's pictures folder, or in the
    // home folder when there is no pictures folder (never the working directory).
    static QString startPath(const QString& suggestedName);

    QCoro::Task<bool> shareFile(QString path, QString text) override;
};
