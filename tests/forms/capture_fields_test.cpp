/*
 * Drives the capture fields through first set-up, validation and filling from XML, then checks
 * which files on disk may be read for upload. Fields are built by make, their tasks are run to the
 * end by runTask, and the outcome is read from calculatedProperties, the stored rows or the
 * ValidationResult. The upload tests work on real files in temporary folders. The list of picked
 * files they fill is static and is also written to the settings in the background, so the restart
 * test waits for that write before it drops the memory.
 */
#include "form_fixture.h"

#include "core/directory_path.h"
#include "forms/capture_paths.h"
#include "forms/fields/pelmo_attachment_field.h"
#include "forms/fields/pelmo_barcode_field.h"
#include "forms/fields/pelmo_locate_field.h"
#include "forms/fields/pelmo_nfc_field.h"
#include "forms/fields/pelmo_picture_field.h"
#include "forms/fields/pelmo_signature_field.h"
#include "store/database_preferences.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

using CaptureFields = FormFixture;

// A field with no live state gets the defaults of its type and one stored row; a field that
// already has live state keeps it and stores nothing.
TEST_F(CaptureFields, FirstSetUpWritesTheDefaults) {
    auto picture =
        make<PelmoPictureField>("p", PropertyMap::of({{"imageResolution", "low"}, {"images", "[1]"}}));
    // The definition's low and [1] do not reach the live state: set-up puts high and an empty text
    // there instead.
    runTask(picture->initializeField());
    EXPECT_EQ(picture->calculatedProperties.value("imageResolution"), "high");
    EXPECT_EQ(picture->calculatedProperties.get("images"), QString(""));

    auto locate = make<PelmoLocateField>("l");
    runTask(locate->initializeField());
    EXPECT_EQ(locate->calculatedProperties.get("longitude"), QString(""));
    EXPECT_EQ(locate->calculatedProperties.value("isFetchingLocation"), "0");

    auto nfc = make<PelmoNFCField>("n");
    runTask(nfc->initializeField());
    EXPECT_EQ(nfc->calculatedProperties.value("isCapturingNfc"), "0");
    EXPECT_EQ(nfc->calculatedProperties.get("nfcFormat"), QString(""));

    auto signature = make<PelmoSignatureField>("s");
    runTask(signature->initializeField());
    EXPECT_EQ(signature->calculatedProperties.value("hasSignature"), "0");
    EXPECT_EQ(signature->calculatedProperties.value("showSignature"), "0");

    auto attachment = make<PelmoAttachmentField>("a");
    runTask(attachment->initializeField());
    EXPECT_EQ(attachment->calculatedProperties.get("filePath"), QString(""));
    EXPECT_EQ(attachment->calculatedProperties.value("isLoading"), "0");
    // One row for each of the five fields set up so far.
    EXPECT_EQ(storedRows().size(), 5);

    auto restored = make<PelmoBarcodeField>("b");
    // A live value present before set-up stands for restored state, so the defaults are skipped
    // and the row count stays at five.
    restored->calculatedProperties.set("value", "123");
    runTask(restored->initializeField());
    EXPECT_EQ(restored->calculatedProperties.value("value"), "123");
    EXPECT_EQ(storedRows().size(), 5);
}

// What counts as filled differs by type: NFC looks at nfcValue and not at value, and a location
// looks at latitude, so a longitude alone still fails. A picture field passes with required set
// and no photo; its own rule is the photo bounds of the next test.
TEST_F(CaptureFields, RequiredAndHiddenRules) {
    struct Case {
        std::shared_ptr<BaseField> field;
        PropertyMap live;
        bool valid;
        // title is compared with the result's fieldId, which carries the label if there is one and
        // the id otherwise: n1 with the label Tag gives Tag, b1 gives b1. An attachment puts a
        // fixed heading there. Both texts are empty for a valid field.
        QString title, message;
    };
    const QString req = "Este campo es requerido";
    // Quotes matter in required: 1 makes a barcode or signature required and '1' does not, while
    // an attachment is required by '1'. In visible a quoted '0' does hide the field, as b3 shows.
    const QList<Case> cases = {
        {make<PelmoBarcodeField>("b1"), PropertyMap::of({{"required", "1"}}), false, "b1", req},
        {make<PelmoBarcodeField>("b2"), PropertyMap::of({{"required", "'1'"}}), true, "", ""},
        {make<PelmoBarcodeField>("b3"), PropertyMap::of({{"required", "1"}, {"visible", "'0'"}}), true, "",
         ""},
        {make<PelmoNFCField>("n1"), PropertyMap::of({{"required", "1"}, {"value", "x"}, {"label", "Tag"}}),
         false, "Tag", req},
        {make<PelmoNFCField>("n2"), PropertyMap::of({{"required", "1"}, {"nfcValue", "0a1b"}}), true, "", ""},
        {make<PelmoLocateField>("l1"), PropertyMap::of({{"required", "1"}, {"longitude", "-74.1"}}), false,
         "l1", req},
        {make<PelmoLocateField>("l2"),
         PropertyMap::of({{"required", "1"}, {"latitude", "4.6"}, {"visible", "0"}}), true, "", ""},
        {make<PelmoSignatureField>("s1"), PropertyMap::of({{"required", "1"}}), false, "s1", req},
        {make<PelmoSignatureField>("s2"), PropertyMap::of({{"required", "'1'"}}), true, "", ""},
        {make<PelmoAttachmentField>("a1"), PropertyMap::of({{"required", "'1'"}}), false, "Campo requerido",
         "Debe adjuntar un archivo"},
        {make<PelmoAttachmentField>("a2"), PropertyMap::of({{"required", "1"}, {"filePath", "/x"}}), true, "",
         ""},
        // A hidden field is never required, the attachment too.
        {make<PelmoAttachmentField>("a3"), PropertyMap::of({{"required", "1"}, {"visible", "'0'"}}), true, "",
         ""},
        {make<PelmoPictureField>("p0"), PropertyMap::of({{"required", "1"}}), true, "", ""},
    };
    for (const auto& c : cases) {
        // The whole live map is replaced and no set-up runs, so the rules are judged on exactly
        // the properties of the case.
        c.field->calculatedProperties = c.live;
        const ValidationResult r = runTask(c.field->validateField());
        SCOPED_TRACE(c.field->realId.toStdString());
        EXPECT_EQ(r.isValid, c.valid);
        EXPECT_EQ(r.fieldId, c.title);
        EXPECT_EQ(r.message, c.message);
    }
}

// The number of photos is held against both bounds, and the message tells which one failed: with 2
// and 4, one photo is too few, five are too many and three pass. A minimum of 0, -1 or a word asks
// for nothing.
TEST_F(CaptureFields, PictureBoundsMessages) {
    // A photo whose latitude is null still counts as one.
    const QString photo = R"({"imageFilePath":"/f.jpg","latitude":null,"longitude":4.5})";
    // Gives the JSON text of n photos. An empty array is not the same as empty text: neither holds
    // a photo, but the array is reported as "solo tiene 0" and the empty text as "no tiene
    // ninguna".
    auto images = [&](int n) {
        QStringList l;
        for (int i = 0; i < n; ++i)
            l << photo;
        return "[" + l.join(",") + "]";
    };
    struct Case {
        QString min, max, images, message;
    };
    const QList<Case> cases = {
        {"2", "4", "", "Se requieren minimo 2 imagenes y no tiene ninguna"},
        {"2", "4", images(1), "Se requieren minimo 2 imagenes y solo tiene 1"},
        {"2", "4", images(5), "Se requieren maximo 4 imagenes y tiene 5"},
        {"2", "4", "[]", "Se requieren minimo 2 imagenes y solo tiene 0"},
        {"2", "4", images(3), ""},
        {"0", "", "", ""},
        {"-1", "0", "", ""},
        {"dos", "x", "no es json", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto p = make<PelmoPictureField>(QString("p%1").arg(n++));
        p->calculatedProperties = PropertyMap::of(
            {{"minNumberOfPhotos", c.min}, {"maxNumberOfPhotos", c.max}, {"images", c.images}});
        const ValidationResult r = runTask(p->validateField());
        // The expected message decides validity, empty meaning valid. n has already moved on, so a
        // failure of p0 prints 1.
        EXPECT_EQ(r.isValid, c.message.isEmpty()) << n;
        EXPECT_EQ(r.message, c.message) << n;
    }
}

// The same element goes to four types, and each reads it in its own way: value lands in value for
// a barcode but in nfcValue for NFC, a location takes latitude, and an attachment takes nothing.
TEST_F(CaptureFields, FillInformationPerType) {
    QDomDocument doc;
    doc.setContent(QStringLiteral("<field><id>x</id><value>0a1b</value><latitude>4.6</latitude></field>"));
    auto barcode = make<PelmoBarcodeField>("b");
    // The element carries no label, so this one must survive the fill.
    barcode->calculatedProperties.set("label", "Codigo");
    runTask(barcode->loadWithFillInfo(doc.documentElement()));
    EXPECT_EQ(barcode->calculatedProperties.value("value"), "0a1b");
    EXPECT_EQ(barcode->calculatedProperties.value("label"), "Codigo");
    auto nfc = make<PelmoNFCField>("n");
    runTask(nfc->loadWithFillInfo(doc.documentElement()));
    EXPECT_EQ(nfc->calculatedProperties.value("nfcValue"), "0a1b");
    EXPECT_FALSE(nfc->calculatedProperties.contains("value"));
    auto locate = make<PelmoLocateField>("l");
    runTask(locate->loadWithFillInfo(doc.documentElement()));
    EXPECT_EQ(locate->calculatedProperties.value("latitude"), "4.6");
    auto attachment = make<PelmoAttachmentField>("a");
    runTask(attachment->loadWithFillInfo(doc.documentElement()));
    // No set-up ran, so the map was empty before the fill and must still be empty after it.
    EXPECT_TRUE(attachment->calculatedProperties.isEmpty());
}

namespace {
// A one-byte file at `path`; false when it cannot be written.
bool writeFile(const QString& path) {
    // Opening creates or empties the file, and f closes it on return, so the byte is written out
    // before a caller looks at the path.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}
} // namespace

// Reading needs a remembered pick, and lying in the data folder overrules even that.
TEST_F(CaptureFields, OnlyPickedFilesMayBeReadForUploadAndNothingOfTheDataFolder) {
    QTemporaryDir outside;
    const QString picked = outside.filePath("picked.jpg");
    const QString other = outside.filePath("other.txt");
    const QString own = DirectoryPath::getApplicationDocumentsDirectoryPath() + "/photo.jpg";
    // The data folder may not exist yet, and writeFile creates no folders.
    QDir().mkpath(QFileInfo(own).path());
    // With all three on disk, a refusal below comes from the rules and not from a missing file.
    for (const QString& p : {picked, other, own})
        ASSERT_TRUE(writeFile(p)) << p.toStdString();
    CapturePaths::rememberPicked(picked);
    QString why;
    EXPECT_TRUE(CapturePaths::mayRead(picked));
    // A file of the program's own folder is never sent, picked or not.
    EXPECT_FALSE(CapturePaths::mayRead(own));
    CapturePaths::rememberPicked(own);
    EXPECT_FALSE(CapturePaths::mayRead(own));
    // other lies beside the picked file but was not picked itself: a pick covers one file, not its
    // folder. The reason comes back through why.
    EXPECT_FALSE(CapturePaths::mayRead(other, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(CapturePaths::mayRead(outside.path())); // a directory
    // The text starts with the data folder, but the parent steps lead away from it.
    EXPECT_FALSE(CapturePaths::mayRead(QFileInfo(own).path() + "/../../../etc/passwd"));
    // The link sits in the data folder and points at other, which was not picked, so neither end
    // of it gives permission.
    const QString link = QFileInfo(own).path() + "/link";
    QFile::link(other, link);
    EXPECT_FALSE(CapturePaths::mayRead(link)); // a link inside that leads outside
    // The picked list is not tied to this test, so it is emptied before the next one.
    CapturePaths::forgetPicked();
}

// A draft with a picked photo outlives the run: after a restart the photo may still go out with
// the form, and a file that is gone drops out of the kept list.
TEST_F(CaptureFields, APickedFileStaysReadableInALaterRun) {
    QTemporaryDir outside;
    const QString photo = outside.filePath("photo.jpg");
    const QString gone = outside.filePath("gone.jpg");
    for (const QString& p : {photo, gone})
        ASSERT_TRUE(writeFile(p)) << p.toStdString();
    // The settings are expected to hold the resolved path, which differs from photo when the
    // temporary folder is itself reached through a link.
    const QString canonicalPhoto = QFileInfo(photo).canonicalFilePath();
    // rememberPicked returns before its settings write is done, so the result has to be waited
    // for.
    CapturePaths::rememberPicked(photo);
    CapturePaths::rememberPicked(gone); // a second pick while the first write runs
    auto* prefs = runTask(DatabasePreferences::getInstance());
    // Both names must be in the settings before the memory is dropped; otherwise the later run
    // would start from a shorter list.
    ASSERT_TRUE(waitUntil([&] {
        const QString text = prefs->getString(CapturePaths::settingsKey).value_or(QString());
        return text.contains("photo.jpg") && text.contains("gone.jpg");
    }));

    // A later run: nothing in memory, the settings read again from the file.
    QFile::remove(gone);
    CapturePaths::forgetPicked();
    // This drops the loaded preferences, so prefs has to be fetched again before its next use.
    DatabasePreferences::resetForTesting();
    prefs = runTask(DatabasePreferences::getInstance());
    EXPECT_TRUE(CapturePaths::mayRead(photo));
    // The stored list still names this file here; it is refused because it is no longer on disk.
    EXPECT_FALSE(CapturePaths::mayRead(gone));

    const QString next = outside.filePath("next.jpg");
    ASSERT_TRUE(writeFile(next));
    // A new pick rewrites the list, and that rewrite is what leaves gone.jpg out. Once next.jpg
    // appears in the settings, the rewrite has happened.
    CapturePaths::rememberPicked(next);
    ASSERT_TRUE(waitUntil([&] {
        return prefs->getString(CapturePaths::settingsKey).value_or(QString()).contains("next.jpg");
    }));
    const QString kept = prefs->getString(CapturePaths::settingsKey).value_or(QString());
    EXPECT_TRUE(kept.contains(canonicalPhoto)) << kept.toStdString();
    EXPECT_FALSE(kept.contains("gone.jpg")) << kept.toStdString();
}
