#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

// The platform's pickers of one file: the image gallery and the open-file dialog. Each answers
// the chosen file's full path, or nothing when the user cancels; a failure is thrown.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickImage(QWidget* host) = 0;
    virtual QCoro::Task<std::optional<QString>> pickFile(QWidget* host) = 0;

    // The registered picker; without one, a picker that cancels every pick.
    static FilePicker& instance();
    static bool hasInstance();
    // Registers the picker: the desktop dialogs at start-up, fakes in tests; nullptr removes it.
    static void setInstance(std::unique_ptr<FilePicker> picker);
};
