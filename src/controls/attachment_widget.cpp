/*
 * Lets the user attach one file to a form field and shows the path that is stored. The path lives
 * in the field's `filePath` property, not in the control: attach() and the remove button change
 * the property, and refreshBody() draws whatever it holds. Attaching is a coroutine that waits for
 * the permission answer and then for the dialog, so the control may be destroyed in between while
 * the field is kept alive.
 */
#include "controls/attachment_widget.h"

#include "controls/capture_icons.h"
#include "controls/capture_parts.h"
#include "controls/control_icons.h"
#include "controls/desktop_file_picker.h"
#include "core/errors.h"
#include "core/guarded.h"
#include "forms/base_field.h"
#include "forms/capture_paths.h"
#include "platform/device_permissions.h"
#include "platform/file_picker.h"
#include "ui/message_bar.h"
#include "ui/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

const QString AttachmentWidget::permissionText =
    QStringLiteral("Storage permission is required to read external storage.");

namespace {
const QString kFilePath = QStringLiteral("filePath");
const QColor kErrorBackground(218, 10, 10);
} // namespace

AttachmentWidget::AttachmentWidget(std::shared_ptr<BaseField> field, bool inTable, QWidget* parent)
    : FieldControl(std::move(field), inTable, FormulaFlags::attachment, parent) {
    setObjectName(QStringLiteral("attachmentField"));
    // An already registered picker is kept; the desktop one is put in only when there is none.
    if (!FilePicker::hasInstance())
        FilePicker::setInstance(std::make_unique<DesktopFilePicker>());
    // Called from this constructor's body, where virtual calls already reach this class's
    // buildBody() and refreshBody(); during the base constructor they would not.
    start();
}

// Creates the widgets once, without texts or icons for most of them; refreshBody() fills those in
// and decides what is visible.
void AttachmentWidget::buildBody(QVBoxLayout* body) {
    auto* parent = body->parentWidget();
    body->addSpacing(8);
    auto* header = new QHBoxLayout;
    _caption = CaptureParts::caption(parent);
    header->addWidget(_caption);
    _required = new PlainLabel(parent);
    _required->setObjectName(QStringLiteral("requiredMark"));
    header->addWidget(_required);
    header->addStretch(1);
    _attach = CaptureParts::headerButton(parent, QStringLiteral("attachButton"));
    connect(_attach, &QToolButton::clicked, this,
            [this] { Guarded::start(attach(), QStringLiteral("attach file")); });
    header->addWidget(_attach);
    body->addLayout(header);
    _divider = CaptureParts::divider(parent);
    body->addWidget(_divider);
    body->addWidget(makePanel(parent));
    _fileRow = new QWidget(parent);
    _fileRow->setObjectName(QStringLiteral("fileRow"));
    auto* row = new QHBoxLayout(_fileRow);
    row->setContentsMargins(0, 4, 0, 4);
    _file = new PlainLabel(_fileRow);
    _file->setObjectName(QStringLiteral("fileText"));
    _file->setWordWrap(true);
    row->addWidget(_file, 1);
    _remove = new QToolButton(_fileRow);
    _remove->setObjectName(QStringLiteral("removeButton"));
    _remove->setAutoRaise(true);
    // Empties the stored path and leaves the file on disk alone.
    connect(_remove, &QToolButton::clicked, this, [this] { write(kFilePath, QString()); });
    row->addWidget(_remove);
    body->addWidget(_fileRow);
}

void AttachmentWidget::refreshBody() {
    const QColor color = textColor();
    _caption->setVisible(!inTable());
    styleCaption(_caption, live(QStringLiteral("label")), color);
    const QString required = live(QStringLiteral("required"));
    // The flag may be held bare or in single quotes, so both 1 and '1' show the mark; other values
    // do not. A table cell never shows it.
    const bool mark = !inTable() && (required == QLatin1String("1") || required == QLatin1String("'1'"));
    _required->setVisible(mark);
    styleText(_required, QStringLiteral(" *"), Qt::red);
    QFont bold = _required->font();
    bold.setBold(true);
    _required->setFont(bold);
    _attach->setIcon(CaptureIcons::paperClip(color));
    const QString path = live(kFilePath);
    _fileRow->setVisible(!path.isEmpty());
    styleText(_file, QStringLiteral("File: ") + path, color);
    _remove->setIcon(ControlIcons::clear(color));
}

// Returns at once, without a message or a prompt, when the permission is already granted.
// Otherwise the explanation is shown before the system is asked.
QCoro::Task<bool> AttachmentWidget::requestReadExternalStoragePermission() {
    auto& permissions = DevicePermissions::instance();
    const PermissionStatus status = co_await permissions.status(DevicePermission::storage);
    if (status == PermissionStatus::granted)
        co_return true;
    MessageBar::showGlobalWithSettings(permissionText);
    const PermissionStatus answer = co_await permissions.request(DevicePermission::storage);
    co_return answer == PermissionStatus::granted;
}

QCoro::Task<> AttachmentWidget::attach() {
    // The QPointer tells after a wait whether the control still exists, and the shared field
    // pointer keeps the field alive until the path is stored.
    QPointer<AttachmentWidget> self(this);
    auto field = fieldPtr();
    QString failure;
    try {
        // A refused permission does not stop the dialog: the platform has the last word.
        co_await requestReadExternalStoragePermission();
        if (!self)
            co_return;
        const std::optional<QString> picked = co_await FilePicker::instance().pickFile(self->window());
        // A cancelled dialog or an empty path leaves the earlier attachment as it was.
        if (!picked || picked->isEmpty())
            co_return;
        CapturePaths::rememberPicked(*picked);
        // Set on the field itself, not through the control's write(), because the control may have
        // gone while the dialog was open.
        co_await field->setProperty(kFilePath, *picked);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!failure.isEmpty())
        MessageBar::showGlobal(QStringLiteral("Error picking file: ") + failure, kErrorBackground);
}
