#pragma once
#include "controls/field_control.h"

#include <QImage>
#include <QList>
#include <QPointF>

class QProgressBar;
class QTimer;
class QToolButton;

// The drawing pad of a signature: strokes as lists of points, drawn with a black pen of width 2
// on white. It tells of every change: each point drawn and each erase.
class SignaturePad : public QWidget {
    Q_OBJECT
public:
    static constexpr double penWidth = 2.0;

    explicit SignaturePad(QWidget* parent = nullptr);
    const QList<QList<QPointF>>& strokes() const { return _strokes; }
    bool isEmpty() const { return _strokes.isEmpty(); }
    void clear();
    // Adds a point to a new stroke or to the current one (also what the mouse does).
    void beginStroke(QPointF point);
    void extendStroke(QPointF point);
    // The strokes' bounding box with a margin of one pen width, black on transparent, as PNG;
    // empty for an empty pad.
    QByteArray toPng() const;
    QImage toImage() const;

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QList<QList<QPointF>> _strokes;
    bool _drawing = false;
};

// The control of a signature field: the stored signature, or the open pad with its clear and
// save buttons. The stored image follows the pad while it is drawn; pad-change stores are
// throttled and always carry the pad's latest strokes, and the save's store comes last.
class SignatureWidget : public FieldControl {
    Q_OBJECT
public:
    explicit SignatureWidget(std::shared_ptr<BaseField> field, bool inTable = false,
                             QWidget* parent = nullptr);
    ~SignatureWidget() override;

    // How long pad-change stores wait after one another.
    static constexpr int throttleMs = 150;

    void edit();
    void clearStored();
    void clearPad();
    void save();

    SignaturePad* pad() const { return _pad; }
    QLabel* caption() const { return _caption; }
    QToolButton* editButton() const { return _edit; }
    QToolButton* clearButton() const { return _clear; }
    QToolButton* padClearButton() const { return _padClear; }
    QToolButton* saveButton() const { return _save; }
    QProgressBar* savingSpinner() const { return _spinner; }
    QLabel* storedImage() const { return _stored; }
    bool isSaving() const { return _saving; }
    // Whether the throttle period of the last pad store still runs.
    bool isThrottling() const;

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _onSignatureChanged();
    void showStored();
    // Queues the store of the pad as it is now (hasSignature, then signatureData).
    void storePad(bool rebuild = true);
    bool padOpen() const;
    int imageHeight() const { return inTable() ? 100 : 200; }

    QTimer* _throttle = nullptr;
    bool _changePending = false;
    bool _saving = false;
    SignaturePad* _pad = nullptr;
    QLabel* _caption = nullptr;
    QToolButton* _clear = nullptr;
    QToolButton* _edit = nullptr;
    QWidget* _divider = nullptr;
    QLabel* _stored = nullptr;
    QString _storedShown;
    QImage _storedPicture;
    QWidget* _padButtons = nullptr;
    QToolButton* _padClear = nullptr;
    QToolButton* _save = nullptr;
    QProgressBar* _spinner = nullptr;
};
