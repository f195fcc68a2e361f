#pragma once
#include "controls/field_control.h"
#include "core/ordered_json.h"

#include <QByteArray>
#include <QVariantMap>
#include <functional>

class QDialog;
class QHBoxLayout;
class QScrollArea;
class QToolButton;

// The control of a picture field: a header with the camera and gallery buttons, and a row of
// 100 x 100 thumbnails of the photos in `images`. A picked image is re-encoded in a background
// worker as a JPEG of fixed width before it is added. A thumbnail opens the full-screen viewer,
// from which a photo is rotated a quarter turn or deleted. The control writes only `images`.
class PictureWidget : public FieldControl {
    Q_OBJECT
public:
    using Entry = OrderedJson::Object; // "imageFilePath", "latitude", "longitude"

    explicit PictureWidget(std::shared_ptr<BaseField> field, bool inTable = false, QWidget* parent = nullptr);

    // The whole control for one picture field. `showFormulas` switches the formula panel on;
    // `onChange` is called each time the viewer closes.
    static PictureWidget* buildWidget(QWidget* host, std::shared_ptr<BaseField> field, bool showFormulas,
                                      bool inTable, std::function<void()> onChange);

    // Rebuilds the control from its field (the change callback of the form's control).
    void handlePictureImageUpdate();

    // Gallery: pick one image, compress it and append it. A cancelled pick changes nothing; a
    // failure shows a red notice and keeps the list.
    QCoro::Task<> selectFromGallery();
    // Camera: where the platform has none, only a message.
    QCoro::Task<> takePicture();
    // The compressed copy of `file` ("<file>_compressed.jpg"), 2048 wide for "high", else 320.
    static QCoro::Task<QString> compressImage(QString file, QString resolution);
    // The worker's entry: "imagePath", "maxWidth", "quality" -> JPEG bytes, or nothing.
    static std::optional<QByteArray> compressImageForWindows(const QVariantMap& request);
    // Opens the viewer on one entry and waits until it closes.
    QCoro::Task<> showFullScreenImage(Entry entry);
    // Rotates the entry's file a quarter turn clockwise into "<path>_rotated.jpg" and puts the new
    // file at the entry's place; a failure shows the error dialog and keeps the list.
    QCoro::Task<> rotateSaveAndReplaceImageFile(QWidget* host, Entry entry);
    // Asks, then removes every entry with the shown entry's path. True when it was removed.
    QCoro::Task<bool> _deleteImage(QWidget* host, Entry entry);

    // The decoded `images` list (empty text: no entries); throws on text that is not a list.
    static QList<Entry> _getImagesList(const BaseField& field);
    static QCoro::Task<> _updatePictureField(std::shared_ptr<BaseField> field, QList<Entry> list);
    static QString entryPath(const Entry& entry);

    // Parts (tests).
    QToolButton* cameraButton() const { return _camera; }
    QToolButton* galleryButton() const { return _gallery; }
    QList<QToolButton*> thumbnails() const { return _thumbs; }
    QLabel* caption() const { return _caption; }
    // The viewer while it is open.
    QDialog* viewer() const { return _viewer; }
    bool isBusy() const { return _busy; }

    static const QString progressText;
    static const QString cameraNotice;

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;

private:
    PictureWidget(std::shared_ptr<BaseField> field, bool inTable, bool showFormulas,
                  std::function<void()> onChange, QWidget* parent);
    QCoro::Task<> addPicked(QString picked);
    void openViewer(int index);

    std::function<void()> _onChange;
    QLabel* _caption = nullptr;
    QToolButton* _camera = nullptr;
    QToolButton* _gallery = nullptr;
    QWidget* _divider = nullptr;
    QScrollArea* _strip = nullptr;
    QHBoxLayout* _thumbRow = nullptr;
    QList<QToolButton*> _thumbs;
    QString _shownImages; // the `images` text the thumbnails were made from
    QDialog* _viewer = nullptr;
    bool _busy = false;
};
