#pragma once
#include "controls/field_control.h"

#include "store/sqlite_db.h"

#include <QPointer>

class PelmoDatasourceField;
class QFrame;
class QLabel;

// The control of a data-source field: at every rebuild it asks the field for its rows and shows
// the chosen row's text; a tap opens the data-source lookup over those rows. Each request carries
// a generation number, so an answer that a newer rebuild overtook is dropped. A value that is no
// longer among the rows is emptied (live map only) and the first row is then taken.
class DatasourceWidget : public FieldControl {
    Q_OBJECT
public:
    enum class RowsState { loading, failed, empty, shown };

    DatasourceWidget(const QString& key, std::shared_ptr<BaseField> field, bool inTable = false,
                     QWidget* parent = nullptr);

    RowsState rowsState() const { return _state; }
    // The text shown as the choice (the live text, or the first row's while it is being taken).
    QString chosenText() const { return _chosen; }
    // The rows of the last answer shown.
    const QList<sql::Row>& rows() const { return _rows; }
    // The column that holds the rows area, named after the key.
    QWidget* column() const { return _column; }
    QLabel* caption() const { return _caption; }
    QFrame* topRule() const { return _topRule; }
    QFrame* bottomRule() const { return _bottomRule; }
    QFrame* progressLine() const { return _progress; }
    QLabel* messageLabel() const { return _message; }
    QWidget* valueRow() const { return _tapRow; }
    QWidget* oneRowBox() const { return _valueBox; }
    QLabel* oneRowCaption() const { return _rowCaption; }
    // Whether the drop-down arrow is shown.
    bool showsArrow() const;
    QString valueColumn() const;
    QString textColumn() const;

    // Opens the lookup over the rows shown.
    void openLookup();

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;
    FormulaPanel::Lines formulaLines() const override;
    QString errorText() const override;
    // Once its input is built, a failed read records its error, whose notice would start the read
    // again for ever: the error shows instead, until a read clears it. A control made in its fixed
    // error view keeps that view, as every other.
    bool choosesErrorOnRefresh() const override { return builtInput(); }
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The field's rows (the one place tests replace, to hold an answer back).
    virtual QCoro::Task<QList<sql::Row>> requestRows();

private:
    PelmoDatasourceField& datasource() const;
    static QCoro::Task<> load(QPointer<DatasourceWidget> self, quint64 generation);
    void showAnswer(const QList<sql::Row>& rows, bool failed, const QString& error);
    void showState();
    void applyWidths();

    QString _key;
    quint64 _generation = 0;
    RowsState _state = RowsState::loading;
    QList<sql::Row> _rows;
    QString _chosen;

    QWidget* _column = nullptr;
    QLabel* _caption = nullptr;
    QFrame* _topRule = nullptr;
    QFrame* _progress = nullptr;
    QLabel* _message = nullptr;
    QWidget* _valueArea = nullptr;
    FormulaPanel* _panel = nullptr;
    QWidget* _oneRowLine = nullptr;
    QLabel* _rowCaption = nullptr;
    QWidget* _valueBox = nullptr;
    QLabel* _boxText = nullptr;
    QLabel* _boxArrow = nullptr;
    QWidget* _tapRow = nullptr;
    QLabel* _rowText = nullptr;
    QLabel* _rowArrow = nullptr;
    QFrame* _bottomRule = nullptr;
};
