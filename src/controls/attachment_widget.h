#pragma once
#include "controls/field_control.h"

class QToolButton;

// The control of an attachment field: a header with the attach button and, once a file is
// attached, its full path with a remove button. The control writes only `filePath`.
class AttachmentWidget : public FieldControl {
    Q_OBJECT
public:
    explicit AttachmentWidget(std::shared_ptr<BaseField> field, bool inTable = false,
                              QWidget* parent = nullptr);

    // The attach button: permission step, then the open-file dialog; the chosen path is stored.
    QCoro::Task<> attach();
    // Asks for the storage permission when it is not granted; true when it ends granted.
    QCoro::Task<bool> requestReadExternalStoragePermission();

    QLabel* caption() const { return _caption; }
    QLabel* requiredMark() const { return _required; }
    QToolButton* attachButton() const { return _attach; }
    QWidget* fileRow() const { return _fileRow; }
    QLabel* fileLabel() const { return _file; }
    QToolButton* removeButton() const { return _remove; }

    static const QString permissionText;

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;

private:
    QLabel* _caption = nullptr;
    QLabel* _required = nullptr;
    QToolButton* _attach = nullptr;
    QWidget* _divider = nullptr;
    QWidget* _fileRow = nullptr;
    QLabel* _file = nullptr;
    QToolButton* _remove = nullptr;
};
