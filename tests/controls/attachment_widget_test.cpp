// The attachment control: the permission step, the file dialog and what it stores.
#include "control_fixture.h"
#include "fake_pickers.h"

#include "controls/attachment_widget.h"
#include "forms/capture_paths.h"
#include "forms/fields/pelmo_attachment_field.h"
#include "ui/message_bar.h"

#include <QTemporaryDir>

// Each test plays the user through a fake file picker with queued answers, while every text the
// message bar shows is collected in `messages`.
class AttachmentWidgetTest : public ControlFixture {
protected:
    // The base fixture goes first because the message bar is built on its window.
    void SetUp() override {
        ControlFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        picker = FakeFilePicker::install();
        bar = new MessageBar(window.get());
        QObject::connect(bar, &MessageBar::messageShown, [this](const QString& text) { messages << text; });
    }
    // The picker, the permissions and the list of picked paths are reached through static calls,
    // so they outlive the test object; without the reset the next test would start with this one's
    // fakes and readable files.
    void TearDown() override {
        FilePicker::setInstance(nullptr);
        DevicePermissions::setInstance(nullptr);
        CapturePaths::forgetPicked();
        ControlFixture::TearDown();
    }

    // The field loads with an empty `filePath`, so nothing is attached; `live` is written over the
    // loaded properties afterwards and wins, which is how a test starts with a file already there.
    std::shared_ptr<PelmoAttachmentField>
    attachmentField(const QString& id = "adjunto",
                    std::initializer_list<std::pair<QString, QString>> live = {}) {
        auto f = loaded<PelmoAttachmentField>(id, {}, {{"label", "Factura"}, {"filePath", ""}});
        for (const auto& [k, v] : live)
            f->calculatedProperties.set(k, v);
        return f;
    }
    // Makes a real file in the temporary directory; its content reaches the disk when `f` closes
    // on return.
    QString file(const QString& name) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contents");
        return path;
    }
    // An answer must be queued before this call. The count is taken before the click, so the wait
    // ends only on a pick this click caused, and `settle` then lets the control finish with the
    // answer. A timed-out wait leaves this helper only, not the calling test.
    void attach(AttachmentWidget* control) {
        const int before = picker->filePicks;
        control->attachButton()->click();
        ASSERT_TRUE(waitUntil([&] { return picker->filePicks > before; }));
        settle(control);
    }

    QTemporaryDir dir;
    FakeFilePicker* picker = nullptr;
    MessageBar* bar = nullptr;
    QStringList messages;
};

TEST_F(AttachmentWidgetTest, RequiredMarkFollowsTheLabel) {
    // Quotes around the 1 make no difference, but only a 1 counts: the word "true" leaves the
    // field unmarked, as 0 and the empty text do.
    const QList<std::pair<QString, bool>> cases{
        {"1", true}, {"'1'", true}, {"0", false}, {"", false}, {"true", false}};
    int n = 0;
    for (const auto& [required, marked] : cases) {
        auto* control =
            show(new AttachmentWidget(attachmentField(QString::number(n++), {{"required", required}})));
        // `isVisibleTo` asks about the mark relative to its control, so the answer does not depend
        // on whether the window is on screen.
        EXPECT_EQ(control->requiredMark()->isVisibleTo(control), marked) << required.toStdString();
        EXPECT_EQ(control->requiredMark()->text(), " *");
    }
    // Here the property is absent altogether, which must read as not required. The next control
    // passes true as its second argument, the grid cell form: it loses its caption and keeps its
    // button.
    auto* missing = show(new AttachmentWidget(attachmentField("none")));
    EXPECT_FALSE(missing->requiredMark()->isVisibleTo(missing));
    auto* cell = show(new AttachmentWidget(attachmentField("cell", {{"required", "1"}}), true));
    EXPECT_FALSE(cell->caption()->isVisibleTo(cell));
    EXPECT_TRUE(cell->attachButton()->isVisibleTo(cell));
}

TEST_F(AttachmentWidgetTest, AttachStoresThePathAndRemoveEmptiesIt) {
    auto f = attachmentField();
    auto* control = show(new AttachmentWidget(f));
    EXPECT_FALSE(control->fileRow()->isVisibleTo(control));

    const QString chosen = file("factura.pdf");
    picker->answers.push_back({chosen});
    attach(control);
    EXPECT_EQ(f->calculatedProperties.value("filePath"), chosen);
    EXPECT_TRUE(control->fileRow()->isVisibleTo(control));
    EXPECT_EQ(control->fileLabel()->text(), "File: " + chosen);
    EXPECT_TRUE(CapturePaths::mayRead(chosen)); // chosen by the user: it may go out with the form
    EXPECT_TRUE(messages.isEmpty());            // the desktop grants the storage permission

    // Cancelling keeps the file attached.
    picker->answers.push_back({std::nullopt});
    // An answer with neither a path nor an error text is a cancelled dialog.
    attach(control);
    EXPECT_EQ(f->calculatedProperties.value("filePath"), chosen);

    control->removeButton()->click();
    settle(control);
    EXPECT_EQ(f->calculatedProperties.value("filePath"), "");
    EXPECT_FALSE(control->fileRow()->isVisibleTo(control));
}

TEST_F(AttachmentWidgetTest, RefusedPermissionIsReportedAndTheDialogStillOpens) {
    auto permissions = std::make_unique<FakePermissions>();
    // The raw pointer is taken before the move, since `setInstance` becomes the owner; it is good
    // until TearDown replaces the instance.
    auto* fake = permissions.get();
    DevicePermissions::setInstance(std::move(permissions));
    auto f = attachmentField();
    auto* control = show(new AttachmentWidget(f));
    const QString chosen = file("foto.txt");
    picker->answers.push_back({chosen});
    attach(control);
    // One click asks once. The refusal only produces the message: the pick goes on and its path is
    // stored below.
    EXPECT_EQ(fake->requests, 1);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.first(), "Storage permission is required to read external storage.");
    EXPECT_EQ(bar->currentActionLabel(), "SETTINGS");
    EXPECT_EQ(f->calculatedProperties.value("filePath"), chosen);
}

TEST_F(AttachmentWidgetTest, FailedPickShowsTheErrorAndKeepsTheOldFile) {
    const QString old = file("old.pdf");
    auto f = attachmentField("adjunto", {{"filePath", old}});
    auto* control = show(new AttachmentWidget(f));
    // The second member is the error text, and it alone tells a failed pick from a cancelled one.
    picker->answers.push_back({std::nullopt, "dialog broke"});
    attach(control);
    // The message may come after the pick has returned, so it is waited for before `first()` reads
    // the list.
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages.first(), "Error picking file: dialog broke");
    EXPECT_EQ(f->calculatedProperties.value("filePath"), old);
}
