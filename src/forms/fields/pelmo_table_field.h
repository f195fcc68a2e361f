#pragma once
#include "forms/base_field.h"
#include "store/sqlite_db.h"

template <typename T> class CoalescedRun;

// Field of type code "tableField": repeating rows, each a small form of its own whose fields are
// registry fields keyed by the table's id and the row number, with up to five group totals.
class PelmoTableField : public BaseField {
    Q_OBJECT
public:
    static inline const QString typeCode = QStringLiteral("tableField");

    explicit PelmoTableField(Args args);

    QCoro::Task<> initializeField() override;
    QCoro::Task<> loadWithFillInfo(QDomElement element) override;
    QCoro::Task<ValidationResult> validateField() override;
    QCoro::Task<QString> toFilledFieldXml() override;
    QCoro::Task<> recompute(Recompute cause) override;
    FormulaUse formulaUse(const QString& key) const override;
    // A total ("group1" to "group5") is computed from its column's cell in every row.
    QList<std::pair<const BaseField*, QString>> computedFrom(const QString& key) const override;
    // Its row source (`sql`) and totals ("group1" to "group5") are reloaded whatever their inputs did.
    bool actsOnOwnProperty(const QString& key) const override;
    QCoro::Task<> ownPropertyUpdated(QString key) override;
    // Only the first load of a form reloads the rows in its sources pass.
    bool readsSources(Sources which) const override { return which == Sources::AndTables; }
    QCoro::Task<> sourcesPass(Sources which) override;
    QCoro::Task<> rowsPass() override;
    QList<std::shared_ptr<BaseField>> rowFields() const override { return fieldsOfThisTable(); }
    bool storedAfterEveryLoad() const override { return true; }

    // Its rows' definition is kept with it.
    static constexpr bool keepsDefinitionXml = true;

    // Reloads the rows from the `sql` row source. With onlyWhenChanged (the update cycle), a row
    // source whose evaluated text is the one last loaded keeps its rows and what was typed in them.
    QCoro::Task<> updateDatasource(bool onlyWhenChanged = false);
    // The form screen's reload: the rows are rebuilt only when the evaluated row source or its
    // result rows differ from the last load, so what was typed in the rows survives a reopening.
    QCoro::Task<> updateDatasourceKeepingRows();
    // After a restore from the stored state: reads the row source's result rows again without
    // rebuilding the rows (their fields were restored with the rest of the form).
    QCoro::Task<> restoreDatasourceRows();
    // The result rows of the row source after rebuilding the rows; empty when there is none.
    QCoro::Task<QList<sql::Row>> getDatasourceData();
    // Replaces every row by the rows of the given numbers.
    QCoro::Task<> createFormFieldsOfADatasourcedTable(QList<int> rowNumbers);
    // Appends a row after the largest number and builds its fields; returns its number.
    QCoro::Task<int> addRow();

    static QList<std::shared_ptr<BaseField>> getFieldsOfTable(const QString& actionGuid,
                                                              qint64 formInstanceId, qint64 formLinkId,
                                                              qint64 originalFormId, const QString& tableId,
                                                              qint64 visitId);
    static QList<std::shared_ptr<BaseField>> getFieldsOfRow(const QString& actionGuid, qint64 formInstanceId,
                                                            qint64 formLinkId, qint64 originalFormId,
                                                            const QString& tableId, const QString& rowNumber,
                                                            qint64 visitId);
    static QStringList getUniqueRowNumbers(const QList<std::shared_ptr<BaseField>>& fields);
    // The fields of every row of this table.
    QList<std::shared_ptr<BaseField>> fieldsOfThisTable() const;
    // The row numbers of a `tableRows` text: a JSON list of integers, "" none; what does not
    // read is left out (and logged).
    static QList<int> rowNumbers(const QString& tableRowsText);

    // --- group totals ---
    // Recomputes one total ("group1" to "group5") and refreshes what reads the totals.
    QCoro::Task<> group(QString groupName);
    // All five totals, "group1" to "group5" in order.
    QCoro::Task<> groups();
    // What every change of the rows ends in, whichever way it came (the row editor left, a row
    // deleted, a cell of the grid written, a form sent): the five totals and every field that
    // reads them. Runs never overlap; a call made while one runs is answered by a run that starts
    // after it.
    QCoro::Task<> rowsChanged();
    // The table a row field belongs to; nullptr for a field of the main form.
    static std::shared_ptr<PelmoTableField> tableOf(const BaseField& rowField);
    QCoro::Task<> updateFieldsDependedOnGroupProperties();
    QCoro::Task<> updateFormFieldsDependentOnTableGroups();
    // A total as its live property holds it: shortest decimal text, "3.0", "1e+21", "NaN".
    static QString totalText(double value);

    // The rows the table's `sql` data source last returned.
    QList<sql::Row> datasourceRows;
    // The grid-refresh flag: set when the field is made and whenever its rows must be gathered
    // again; the table control clears it once it has gathered its grid data. Every mark counts,
    // so a gathering that started before a newer mark leaves the flag set.
    void markGridForRefresh() {
        _gridRefresh = true;
        ++_gridMarks;
    }
    bool gridNeedsRefresh() const { return _gridRefresh; }
    quint64 gridRefreshMark() const { return _gridMarks; }
    // Clears the flag unless it was marked again after `mark` was read.
    void gridRefreshed(quint64 mark) {
        if (mark == _gridMarks)
            _gridRefresh = false;
    }

    // Rebuilds a stored field of this class.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, bool recalculate);

private:
    QCoro::Task<> reload();
    static QCoro::Task<> recount(std::weak_ptr<PelmoTableField> table);
    std::shared_ptr<CoalescedRun<void>> _recount;
    std::optional<QString> _loadedSql; // the evaluated row-source text of the last load
    bool _refreshingGroups = false;    // a refresh of the totals' readers is running
    bool _gridRefresh = true;
    quint64 _gridMarks = 0;
};
