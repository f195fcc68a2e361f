#pragma once
#include "platform/file_picker.h"

// The desktop's pickers: an open-file dialog for one file, limited to the image formats the
// codec reads when an image is asked for.
class DesktopFilePicker : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickImage(QWidget* host) override;
    QCoro::Task<std::optional<QString>> pickFile(QWidget* host) override;
};
