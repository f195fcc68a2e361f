#pragma once
#include "controls/formula_flags.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class BaseField;
class QAbstractButton;
class QFrame;
class QIcon;
class QLabel;
class QVBoxLayout;

// The grey block with the field's formulas: caption-and-value lines, caption plain, value bold.
// Hidden when made; its contents are built when it is first shown, as most panels never are.
class FormulaPanel : public QWidget {
    Q_OBJECT
public:
    using Lines = QList<std::pair<QString, QString>>;
    explicit FormulaPanel(QWidget* parent = nullptr);
    void setLines(const Lines& lines);
    const Lines& lines() const { return _lines; }
    // All lines as "caption value" text, one per line (tests).
    QString text() const;
    void setVisible(bool visible) override;

private:
    void build();
    void fillRows();

    QVBoxLayout* _rows = nullptr;
    Lines _lines;
};

// The frame every control follows: bound to its shared field, it chooses between the error view
// and the normal view, hides itself while the field loads or is invisible, paints the field's
// colours, shows the formula panel when its type's flag is on and writes the field only through
// setProperty, one write after the other. The normal view is refreshed in place on each notice
// of the field, so that an input keeps its text, cursor and focus.
class FieldControl : public QWidget {
    Q_OBJECT
public:
    ~FieldControl() override;

    const std::shared_ptr<BaseField>& fieldPtr() const { return _field; }
    BaseField& field() const { return *_field; }
    bool inTable() const { return _inTable; }
    bool showsErrorView() const { return _errorMode; }
    // Whether the normal view shows anything (not loading, not hidden).
    bool showsContent() const;
    // Writes still waiting or running.
    bool writesPending() const;
    // Reads the field again (done on each of its notices).
    void refresh();
    // Whether the normal view, with its input, was made: a control whose error view is fixed
    // when it is made never makes it.
    bool builtInput() const { return _bodyBuilt; }
    // The control's say at a send: empty when it lets the form go, else why not. A control that
    // never built its input stands for its field with the error its view shows (the field's own,
    // read now): the seller could neither see nor change it.
    virtual QString inputRefusal() const;

    // "1", "'1'" and "" (absent) show a field; any other value hides it.
    static bool isVisibleValue(const QString& visible);
    // The caption style: bold italic 16 pt in the colour; plain text, never markup.
    static void styleCaption(QLabel* label, const QString& text, const QColor& color);
    // A 16 pt plain text in the colour.
    static void styleText(QLabel* label, const QString& text, const QColor& color, int pointSize = 16);
    // A 1-pixel rule in a fixed colour, painted through its palette (no style sheet to polish).
    static QFrame* rule(QWidget* parent, const QColor& color);
    // Sets the icon unless the button already has this one (a new icon re-lays the button out).
    static void setIcon(QAbstractButton* button, const QIcon& icon);

protected:
    FieldControl(std::shared_ptr<BaseField> field, bool inTable, std::optional<FormulaFlags::Type> flagType,
                 QWidget* parent);
    // Called by each control at the end of its constructor: reads the formula flag, builds the
    // views and listens to the field.
    void start();

    // The normal view's widgets, made once into `body`.
    virtual void buildBody(QVBoxLayout* body) = 0;
    // Brings the normal view up to date with the field.
    virtual void refreshBody() = 0;
    virtual FormulaPanel::Lines formulaLines() const;
    // The error and loading texts: from the definition map unless the type reads the live map.
    virtual QString errorText() const;
    virtual QString loadingValue() const;
    // Whether the error view is chosen again at each notice (else only when the control is made).
    virtual bool choosesErrorOnRefresh() const { return false; }
    // Whether the normal view shows (visibility rule of the type).
    virtual bool contentVisible() const;
    // Whether the body stays (to show its formula panel) while the field is hidden.
    virtual bool keepsBodyWhenHidden() const { return false; }

    bool formulasShown() const;
    // A formula panel for the body, kept up to date by refresh().
    FormulaPanel* makePanel(QWidget* parent);
    QString live(const QString& key, const QString& fallback = {}) const;
    QColor textColor() const;
    virtual QColor backgroundColor() const;
    void paintBackground(QWidget* widget, const QColor& color);

    // Queues a write of the field; writes run one after the other in the order queued.
    void write(const QString& key, std::optional<QString> value);
    // Queues any awaited work on the field in the same order as the writes.
    void enqueue(std::function<QCoro::Task<>()> job);

private:
    struct WriteQueue;
    static QCoro::Task<> drain(std::shared_ptr<WriteQueue> queue);
    // The error view, made the first time the field shows an error.
    void makeErrorView();

    std::shared_ptr<BaseField> _field;
    bool _inTable;
    std::optional<FormulaFlags::Type> _flagType;
    bool _errorMode = false;
    bool _started = false;
    bool _bodyBuilt = false;
    QWidget* _errorView = nullptr;
    FormulaPanel* _errorPanel = nullptr;
    // Why the field's visibility has no answer, over its input (made when it first has none).
    QLabel* _unseenNote = nullptr;
    QLabel* _errorLabel = nullptr;
    QWidget* _body = nullptr;
    QList<FormulaPanel*> _panels;
    std::shared_ptr<WriteQueue> _writes;
};
